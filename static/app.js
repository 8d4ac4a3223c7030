// The entry module: wires the search form, the results and the keyboard, and starts the page.
import { EMPTY_STATE, activeFilterCount, stateFromLocation, stateHref } from './address.js';
import { byId } from './dom.js';
import { followFolderLinks } from './folders.js';
import { clearFilters, els, goToPage, navigate, runSearch, stateFromControls, view } from './grid.js';
import { initInfiniteList } from './infinite.js';
import { refitNamesOnResize } from './names.js';
import { initSelection } from './selection.js';
import { initSession, session, showLibrary, showLogin } from './session.js';
import { initStats } from './stats.js';
import { initTiles } from './tiles.js';
import { closeViewer, followAddress, initViewer, openViewer, viewerKey, viewerOpen } from './viewer.js';

// Typing pauses shorter than this keep extending the current query.
const TYPING_DEBOUNCE_MS = 250;

let typingTimer = 0;
let typingEntry = false; // the current history entry was made by typing

function searchNow(historyMode) {
  clearTimeout(typingTimer);
  const next = { ...view.state, q: els.q.value, page: 1 };
  if (next.q === view.state.q && view.result) return;
  navigate(next, historyMode);
}

function onQueryInput() {
  clearTimeout(typingTimer);
  typingTimer = setTimeout(() => {
    // One history entry per typing burst, not per keystroke.
    searchNow(typingEntry ? 'replace' : 'push');
    typingEntry = true;
  }, TYPING_DEBOUNCE_MS);
}

function onFiltersChanged() {
  typingEntry = false;
  navigate({ ...stateFromControls(), q: view.state.q });
}

function onCardClick(event) {
  const link = event.target.closest('.card-link');
  if (!link || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  openViewer(Number(link.dataset.index), link);
}

function onPagerClick(event) {
  const link = event.target.closest('a.page');
  if (!link || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  typingEntry = false;
  if (goToPage(Number(link.dataset.page))) els.results.focus({ preventScroll: true });
}

function isTypingTarget(target) {
  if (!(target instanceof Element)) return false;
  return target.closest('input, select, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

function onKey(event) {
  if (document.body.dataset.view === 'login' || event.ctrlKey || event.metaKey || event.altKey) return;
  if (viewerOpen()) {
    if (viewerKey(event)) event.preventDefault();
    return;
  }
  if (isTypingTarget(event.target)) return;
  if (event.key === '/') {
    event.preventDefault();
    els.q.focus();
    els.q.select();
  } else if (event.key === '[' || event.key === ']') {
    // Before the first page shown, or past the last one.
    const page = event.key === ']' ? (view.result?.last_page ?? 1) + 1 : (view.result?.page ?? 1) - 1;
    typingEntry = false;
    goToPage(page);
  }
}

function wire() {
  byId('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    typingEntry = false;
    searchNow('push');
  });
  els.q.addEventListener('input', onQueryInput);
  els.filters.addEventListener('change', onFiltersChanged);
  for (const input of [els.sizeMin, els.sizeMax]) {
    input.addEventListener('input', () => {
      clearTimeout(typingTimer);
      typingTimer = setTimeout(onFiltersChanged, TYPING_DEBOUNCE_MS);
    });
  }
  byId('clear-filters').addEventListener('click', clearFilters);
  byId('retry-button').addEventListener('click', () => runSearch());
  els.results.addEventListener('click', onCardClick);
  refitNamesOnResize(els.results);
  els.pager.addEventListener('click', onPagerClick);
  byId('brand-link').addEventListener('click', (event) => {
    event.preventDefault();
    typingEntry = false;
    navigate({ ...EMPTY_STATE });
  });
  initViewer();
  // The library's browsing: folders to follow, the list that runs on, the tiles, choosing several.
  followFolderLinks(document, (q) => {
    // From the viewer the folder's search takes the photo's entry, so Back leads to the
    // search the photo was opened from.
    const fromViewer = viewerOpen();
    closeViewer({ keepAddress: true });
    if (fromViewer) history.replaceState(null, '', stateHref(view.state));
    typingEntry = false;
    navigate({ ...view.state, q, page: 1 }, fromViewer ? 'replace' : 'push');
    window.scrollTo({ top: 0 });
    els.results.focus({ preventScroll: true });
  });
  initInfiniteList();
  initTiles();
  initSelection();
  initSession();
  initStats();
  document.addEventListener('keydown', onKey);
  window.addEventListener('popstate', () => {
    typingEntry = false;
    // A grid that already shows this search keeps its results and its scroll position (Back
    // from a photo); the viewer follows the photo the address names, or closes.
    const next = stateFromLocation();
    if (!view.result || stateHref(next) !== stateHref(view.state)) navigate(next, 'none');
    followAddress();
  });
}

function start() {
  wire();
  if (window.matchMedia('(min-width: 760px)').matches) els.filtersPanel.open = true;
  const initial = stateFromLocation();
  if (activeFilterCount(initial) > 0) els.filtersPanel.open = true;
  if (session.authEnabled && !session.authed) {
    view.state = initial;
    showLogin();
    return;
  }
  showLibrary();
  navigate(initial, 'none');
}

start();
