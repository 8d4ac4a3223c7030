// The picture viewer: one result at a time in a modal dialog, stepping on across pages. The
// photo is part of the address (the search's address plus the photo): opening it pushes one
// history entry, stepping replaces it, Back closes the viewer, Forward or a shared link opens
// the photo over its search.
import { photoFromLocation, photoHref, photoKey, stateHref } from './address.js';
import { PictureDetails } from './details.js';
import { byId, numberFormat } from './dom.js';
import { pathSegments } from './folders.js';
import { els, goToPage, listenToResults, view } from './grid.js';
import { hasMorePages, loadMore } from './infinite.js';
import { PictureLoader } from './picture.js';
import { PictureGestures } from './zoom.js';

// Entries this page pushed carry its mark: Back from them stays in this page. An entry
// restored by a reload belongs to an earlier page, and Back from it would load the page anew.
const PAGE_MARK = `${Date.now()}-${Math.random()}`;

const viewer = {
  dialog: byId('viewer'),
  stage: byId('viewer-stage'),
  image: byId('viewer-image'),
  title: byId('viewer-title'),
  caption: byId('viewer-caption'),
  position: byId('viewer-position'),
  download: byId('viewer-download'),
  open: byId('viewer-open'),
  prev: byId('viewer-prev'),
  next: byId('viewer-next'),
  detailsToggle: byId('viewer-details-toggle'),
  zoomReset: byId('viewer-zoom-reset'),
  index: -1,
  opener: null,
  waiting: null, // 'last' while the page before loads, or the index awaited below the list
  overSearch: false, // Back from the photo's entry leads to its search in this page
  closingFromAddress: false,
};

// The whole path as links to its folders' searches, the matched name marked.
const details = new PictureDetails(byId('viewer-meta'), (item) => [
  ['文件夹', pathSegments(item, view.result?.q ?? '', view.state)],
  ['路径', item.rel_path],
]);
const gestures = new PictureGestures(viewer.stage, byId('viewer-frame'), {
  onStep: (delta) => stepViewer(delta),
  onClose: () => viewer.dialog.close(),
  onZoom: (zoomed) => {
    viewer.zoomReset.hidden = !zoomed;
  },
});
const picture = new PictureLoader({
  stage: viewer.stage,
  preview: byId('viewer-preview'),
  image: viewer.image,
  progress: byId('viewer-progress'),
  onFit: (width, height, own) => gestures.setPicture(width, height, own),
  onSharp: (width, height) => {
    details.setPixelSize(width, height);
    const results = view.result?.results ?? [];
    picture.fetchAhead([results[viewer.index + 1], results[viewer.index - 1]]);
  },
});

export const viewerOpen = () => viewer.dialog.open;

// Opens a card's photo, which gets its own history entry.
export function openViewer(index, opener) {
  if (!showDialog(index, opener)) return;
  history.pushState({ overSearch: PAGE_MARK }, '', photoHref(view.state, photoKey(view.result.results[index])));
  viewer.overSearch = true;
}

function showDialog(index, opener) {
  if (!view.result?.results[index]) return false;
  viewer.opener = opener;
  if (!viewer.dialog.open) {
    viewer.closingFromAddress = false;
    viewer.dialog.showModal();
  }
  showItem(index);
  return true;
}

// Closes the viewer; the address keeps naming the photo when the page leaves for the login.
export function closeViewer({ keepAddress = false } = {}) {
  if (!viewer.dialog.open) return;
  viewer.closingFromAddress = keepAddress;
  viewer.dialog.close();
}

function showItem(index) {
  const data = view.result;
  const item = data.results[index];
  viewer.index = index;
  gestures.reset();
  picture.show(item, cardLink(index)?.querySelector('img'));
  details.show(item);
  viewer.image.alt = item.filename;
  viewer.title.textContent = item.filename;
  viewer.caption.textContent = item.filename;
  const global = (data.page - 1) * data.page_size + index + 1;
  viewer.position.textContent = `第 ${numberFormat.format(global)} / ${numberFormat.format(data.total)} 张`;
  viewer.download.href = `${item.url}?download=1`;
  viewer.download.setAttribute('download', item.filename);
  viewer.open.href = item.url;
  viewer.prev.disabled = global <= 1;
  viewer.next.disabled = global >= data.total;
}

const cardLink = (index) => els.results.querySelector(`.card-link[data-index="${index}"]`);

// Answers whether there was a photo to step to.
export function stepViewer(delta) {
  const data = view.result;
  if (!data || !viewer.dialog.open || viewer.waiting !== null) return false;
  const target = viewer.index + delta;
  if (target >= 0 && target < data.results.length) {
    showItem(target);
    replacePhotoEntry();
    return true;
  }
  // Past the end of the list its next page is loaded below it; before its first page the
  // grid behind starts a list at the page before, in the photo's own entry.
  if (delta > 0) {
    if (!hasMorePages()) return false;
    viewer.waiting = target;
    loadMore().then((added) => {
      if (!added && viewer.waiting === target) viewer.waiting = null;
    });
    return true;
  }
  if (data.page <= 1) return false;
  viewer.waiting = 'last';
  goToPage(data.page - 1, 'replace');
  return true;
}

function replacePhotoEntry() {
  const item = view.result.results[viewer.index];
  history.replaceState({ overSearch: viewer.overSearch ? PAGE_MARK : null }, '', photoHref(view.state, photoKey(item)));
}

// Makes the viewer show what the address names after Back or Forward: the photo over the
// search, or none.
export function followAddress() {
  if (!photoFromLocation()) closeViewer({ keepAddress: true });
  else if (!view.controller) showAddressedPhoto(); // else once the results are there
}

// The photo the address names among the results shown; one that is not among them is
// dropped from the address.
function showAddressedPhoto() {
  const key = photoFromLocation();
  if (!key || !view.result) {
    closeViewer({ keepAddress: true });
    return;
  }
  const index = view.result.results.findIndex((item) => photoKey(item) === key);
  if (index < 0) {
    closeViewer({ keepAddress: true });
    history.replaceState(null, '', stateHref(view.state));
    return;
  }
  viewer.overSearch = history.state?.overSearch === PAGE_MARK;
  if (!viewer.dialog.open || index !== viewer.index) showDialog(index, cardLink(index));
}

function resultsShown() {
  if (viewer.waiting === null) {
    showAddressedPhoto();
    return;
  }
  const where = viewer.waiting;
  viewer.waiting = null;
  const count = view.result.results.length;
  if (!viewer.dialog.open || count === 0) return;
  showItem(where === 'last' ? count - 1 : Math.min(where, count - 1));
  replacePhotoEntry();
}

function resultsFailed() {
  viewer.waiting = null;
  closeViewer();
}

// The viewer closed by the user leaves the photo's entry: back to the search's entry when
// this page made it, else the entry is made the search's.
function onClosed() {
  // The close event comes a task later: Back then Forward at once may have opened it again.
  if (viewer.dialog.open) return;
  picture.clear();
  details.clear();
  gestures.reset();
  showDetailsSheet(false);
  viewer.waiting = null;
  if (!viewer.closingFromAddress && photoFromLocation()) {
    if (viewer.overSearch) history.back();
    else history.replaceState(null, '', stateHref(view.state));
  }
  viewer.closingFromAddress = false;
  viewer.overSearch = false;
  // Focus goes back to the card of the picture shown last, which may lie on another page
  // than the one the viewer was opened from; the page stays scrolled where it was.
  const card = cardLink(viewer.index);
  const target = card ?? (viewer.opener?.isConnected ? viewer.opener : els.q);
  target.focus({ preventScroll: true });
  viewer.opener = null;
}

// ---------- keys and the details sheet ----------

// The viewer's keys; answers whether the key was one of them.
export function viewerKey(event) {
  switch (event.key) {
    case 'ArrowLeft': stepViewer(-1); return true;
    case 'ArrowRight': stepViewer(1); return true;
    case '+': case '=': gestures.zoomIn(); return true;
    case '-': case '_': gestures.zoomOut(); return true;
    case '0': gestures.reset(true); return true;
    default: return false;
  }
}

function showDetailsSheet(open) {
  viewer.dialog.classList.toggle('details-open', open);
  viewer.detailsToggle.setAttribute('aria-expanded', String(open));
}

export function initViewer() {
  viewer.prev.addEventListener('click', () => stepViewer(-1));
  viewer.next.addEventListener('click', () => stepViewer(1));
  byId('viewer-close').addEventListener('click', () => viewer.dialog.close());
  viewer.zoomReset.addEventListener('click', () => gestures.reset(true));
  viewer.detailsToggle.addEventListener('click', () => showDetailsSheet(!viewer.dialog.classList.contains('details-open')));
  byId('viewer-details-close').addEventListener('click', () => {
    showDetailsSheet(false);
    viewer.detailsToggle.focus();
  });
  // With the sheet up, a press on the picture only puts it away.
  viewer.stage.addEventListener('pointerdown', (event) => {
    if (viewer.dialog.classList.contains('details-open') && !event.target.closest('button, a')) {
      showDetailsSheet(false);
      event.stopImmediatePropagation();
    }
  }, { capture: true });
  viewer.dialog.addEventListener('cancel', (event) => {
    if (!viewer.dialog.classList.contains('details-open')) return;
    event.preventDefault();
    showDetailsSheet(false);
  });
  viewer.dialog.addEventListener('close', onClosed);
  new ResizeObserver(() => {
    if (viewer.dialog.open) picture.refit();
  }).observe(viewer.stage);
  listenToResults({ shown: resultsShown, failed: resultsFailed });
}
