// The picture viewer: one result at a time in a modal dialog, stepping on across pages.
import { byId, humanSize, numberFormat, termRows, timeText } from './dom.js';
import { pathSegments } from './folders.js';
import { els, goToPage, listenToResults, view } from './grid.js';
import { hasMorePages, loadMore } from './infinite.js';

const viewer = {
  dialog: byId('viewer'),
  image: byId('viewer-image'),
  title: byId('viewer-title'),
  position: byId('viewer-position'),
  meta: byId('viewer-meta'),
  download: byId('viewer-download'),
  open: byId('viewer-open'),
  prev: byId('viewer-prev'),
  next: byId('viewer-next'),
  index: -1,
  opener: null,
  waiting: null, // 'last' while the page before loads, or the index awaited below the list
};

export const viewerOpen = () => viewer.dialog.open;

export function openViewer(index, opener) {
  viewer.opener = opener;
  showItem(index);
  if (!viewer.dialog.open) viewer.dialog.showModal();
}

export function closeViewer() {
  if (viewer.dialog.open) viewer.dialog.close();
}

function showItem(index) {
  const data = view.result;
  const item = data?.results[index];
  if (!item) return;
  viewer.index = index;
  viewer.dialog.classList.add('is-loading');
  viewer.image.alt = item.filename;
  viewer.image.src = item.url;
  viewer.title.textContent = item.filename;
  const global = (data.page - 1) * data.page_size + index + 1;
  viewer.position.textContent = `第 ${numberFormat.format(global)} / ${numberFormat.format(data.total)} 张`;
  viewer.meta.replaceChildren(...metaRows(item, data.q ?? ''));
  viewer.download.href = `${item.url}?download=1`;
  viewer.download.setAttribute('download', item.filename);
  viewer.open.href = item.url;
  viewer.prev.disabled = global <= 1;
  viewer.next.disabled = global >= data.total;
}

function metaRows(item, query) {
  return termRows([
    ['文件夹', pathSegments(item, query, view.state)],
    ['路径', item.rel_path],
    ['大小', item.size >= 1024 ? `${humanSize(item.size)}（${numberFormat.format(item.size)} 字节）` : humanSize(item.size)],
    ['格式', item.file_format.toUpperCase()],
    ['修改时间', timeText(item.mtime)],
    ['变更时间', timeText(item.ctime)],
  ]);
}

export function stepViewer(delta) {
  const data = view.result;
  if (!data || !viewer.dialog.open || viewer.waiting) return;
  const target = viewer.index + delta;
  if (target >= 0 && target < data.results.length) {
    showItem(target);
  } else if (delta > 0 && hasMorePages()) {
    viewer.waiting = target;
    loadMore().then((added) => {
      if (!added && viewer.waiting === target) viewer.waiting = null;
    });
  } else if (delta < 0 && data.page > 1) {
    viewer.waiting = 'last';
    goToPage(data.page - 1);
  }
}

function pageArrived() {
  if (!viewer.waiting) return;
  const where = viewer.waiting;
  viewer.waiting = null;
  const count = view.result.results.length;
  if (!viewer.dialog.open || count === 0) return;
  showItem(where === 'last' ? count - 1 : Math.min(where, count - 1));
}

function pageFailed() {
  viewer.waiting = null;
  closeViewer();
}

function onClosed() {
  viewer.image.removeAttribute('src');
  viewer.waiting = null;
  // Focus goes back to the card of the picture shown last, which may lie on another page
  // than the one the viewer was opened from.
  const card = els.results.querySelector(`.card-link[data-index="${viewer.index}"]`);
  const target = card ?? (viewer.opener?.isConnected ? viewer.opener : els.q);
  target.focus();
  viewer.opener = null;
}

export function initViewer() {
  viewer.prev.addEventListener('click', () => stepViewer(-1));
  viewer.next.addEventListener('click', () => stepViewer(1));
  byId('viewer-close').addEventListener('click', () => viewer.dialog.close());
  viewer.dialog.addEventListener('close', onClosed);
  viewer.dialog.addEventListener('click', (event) => {
    if (event.target === viewer.dialog) viewer.dialog.close();
  });
  const loaded = () => viewer.dialog.classList.remove('is-loading');
  viewer.image.addEventListener('load', loaded);
  viewer.image.addEventListener('error', loaded);
  listenToResults({ shown: pageArrived, failed: pageFailed });
}
