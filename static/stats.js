// The statistics panel, and the warning shown while the scan is paused for memory.
import { ApiError, api } from './api.js';
import { byId, el, humanSize, numberFormat, termRows } from './dom.js';

const panel = byId('stats-panel');
const toggle = byId('stats-toggle');
const panelBody = byId('stats-body');
const pauseWarning = byId('pause-warning');

let pauseChecked = false;

function statsList(stats) {
  const dirs = el('ul', { class: 'dir-list' }, ...stats.scan_dirs_effective.map((d) => el('li', {}, d)));
  const limit = stats.max_memory_usage_mb > 0 ? ` / 上限 ${numberFormat.format(stats.max_memory_usage_mb)} MB` : '（未设上限）';
  return el('dl', { class: 'stats-list' }, ...termRows([
    ['图片数量', `${numberFormat.format(stats.images_count)} 张`],
    ['总大小', humanSize(stats.total_size_mb * 1048576)],
    ['进程内存', `${stats.process_memory_mb.toFixed(1)} MB${limit}`],
    ['扫描目录', dirs],
  ]));
}

async function loadStats() {
  panelBody.replaceChildren(el('p', { class: 'muted' }, '正在加载统计信息…'));
  try {
    const envelope = await api('/api/stats');
    if (envelope.code === 401) return;
    if (envelope.code !== 200) throw new ApiError(envelope.message || '获取统计信息失败');
    const stats = envelope.data;
    pauseWarning.hidden = !stats.scan_paused_due_to_memory;
    panelBody.replaceChildren(statsList(stats));
  } catch (failure) {
    panelBody.replaceChildren(el('p', { class: 'notice error' }, failure.message));
  }
}

async function checkMemoryPause() {
  try {
    const envelope = await api('/api/stats');
    if (envelope.code === 200) pauseWarning.hidden = !envelope.data.scan_paused_due_to_memory;
  } catch {
    // Only a hint; the statistics panel reports failures.
  }
}

// Once per page load, after the first results are on screen: a paused scan means pictures
// are missing, which a user should learn without opening the statistics.
export function checkMemoryPauseOnce() {
  if (pauseChecked) return;
  pauseChecked = true;
  if ('requestIdleCallback' in window) requestIdleCallback(checkMemoryPause, { timeout: 3000 });
  else setTimeout(checkMemoryPause, 1000);
}

function toggleStats() {
  panel.hidden = !panel.hidden;
  toggle.setAttribute('aria-expanded', String(!panel.hidden));
  if (!panel.hidden) loadStats();
}

export function closeStats() {
  panel.hidden = true;
  toggle.setAttribute('aria-expanded', 'false');
}

export function initStats() {
  toggle.addEventListener('click', toggleStats);
}
