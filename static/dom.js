// Building the page: element lookup and creation, and the display form of sizes and counts.

export const byId = (id) => document.getElementById(id);

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node && !key.includes('-')) node[key] = value;
    else node.setAttribute(key, value);
  }
  node.append(...children.filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

// The <dt>/<dd> pairs of a description list from [term, value] rows.
export function termRows(rows) {
  return rows.flatMap(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]);
}

export function humanSize(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

export const numberFormat = new Intl.NumberFormat('zh-CN');

// The service sends an empty time text for a file time that local time cannot show.
const UNKNOWN_TIME = '未知';

export function timeText(text) {
  return text || UNKNOWN_TIME;
}

// A card's short time: to the minute, with a machine-readable date when there is one.
export function timeElement(text) {
  if (!text) return el('time', {}, UNKNOWN_TIME);
  return el('time', { dateTime: text.replace(' ', 'T') }, text.slice(0, 16));
}
