// The library view: the search form, the search itself, and the grid of results with its
// summary, empty state and pager.
import { EMPTY_STATE, activeFilterCount, reversedDateRange, stateHref, stateToApiParams } from './address.js';
import { api } from './api.js';
import { byId, el, humanSize, numberFormat, timeElement } from './dom.js';
import { cardFolders, folderSearchHint } from './folders.js';
import { highlightRuns } from './highlight.js';
import { fitNames, nameElement } from './names.js';
import { checkMemoryPauseOnce } from './stats.js';

// Below this, a search answer comes back before a loading indicator would only flicker.
const LOADING_DELAY_MS = 180;
const PLACEHOLDER_URL = '/static/default.png';

export const view = {
  // The last search record; the list may run on beyond its first page: `results` then
  // holds every card shown, `page` is the first page shown and `last_page` the last.
  state: { ...EMPTY_STATE },
  result: null,
  controller: null, // aborts a search that a newer one replaces
};

export const els = {
  q: byId('q'),
  filters: byId('filters'),
  filtersPanel: byId('filters-panel'),
  filterCount: byId('filter-count'),
  formatChips: byId('format-chips'),
  sizeMin: byId('size_min'),
  sizeMax: byId('size_max'),
  sizeUnit: byId('size_unit'),
  dateStart: byId('date_start'),
  dateEnd: byId('date_end'),
  results: byId('results'),
  summary: byId('summary'),
  pager: byId('pager'),
  errorBox: byId('error-box'),
  errorText: byId('error-text'),
  emptyBox: byId('empty-box'),
  emptyText: byId('empty-text'),
  emptyAction: byId('empty-action'),
};

// The viewer pages through these results; it sits above this module, so it listens here.
const resultListeners = { shown() {}, failed() {} };

export function listenToResults({ shown, failed }) {
  Object.assign(resultListeners, { shown, failed });
}

// ---------- search form ----------

function formatBoxes() {
  return [...els.filters.querySelectorAll('input[name="fmt"]')];
}

// The configured formats may differ from those the page shell was rendered with.
export function setFormatChoices(formats) {
  const current = formatBoxes().map((b) => b.value);
  if (current.length === formats.length && current.every((f, i) => f === formats[i])) return;
  const chips = formats.map((f) => el('label', { class: 'chip' },
    el('input', { type: 'checkbox', name: 'fmt', value: f, checked: view.state.fmt.includes(f) }),
    el('span', {}, f)));
  els.formatChips.replaceChildren(...chips);
}

// The field being typed in keeps its text: a half-typed number such as "1." reads as empty.
// When the address changes under the user (back, forward), every field follows.
function fillControls(s, force = false) {
  const setValue = (input, value) => {
    if ((force || input !== document.activeElement) && input.value !== value) input.value = value;
  };
  setValue(els.q, s.q);
  for (const box of formatBoxes()) box.checked = s.fmt.includes(box.value);
  setValue(els.sizeMin, s.sizeMin);
  setValue(els.sizeMax, s.sizeMax);
  setValue(els.sizeUnit, s.sizeUnit);
  setValue(els.dateStart, s.dateStart);
  setValue(els.dateEnd, s.dateEnd);
  const count = activeFilterCount(s);
  els.filterCount.textContent = count ? ` · ${count}` : '';
}

export function stateFromControls() {
  return {
    q: els.q.value,
    fmt: formatBoxes().filter((b) => b.checked).map((b) => b.value),
    sizeMin: els.sizeMin.value.trim(),
    sizeMax: els.sizeMax.value.trim(),
    sizeUnit: els.sizeUnit.value,
    dateStart: els.dateStart.value,
    dateEnd: els.dateEnd.value,
    page: 1,
  };
}

// ---------- searching ----------

// historyMode: 'push' for a deliberate step, 'replace' to amend the current entry, 'none' when
// the address already holds the state (load, back, forward).
export function navigate(next, historyMode = 'push') {
  const href = stateHref(next);
  if (historyMode !== 'none' && view.result && href === stateHref(view.state)) return;
  view.state = next;
  if (historyMode === 'push' && href !== location.pathname + location.search) {
    history.pushState(null, '', href);
  } else if (historyMode !== 'none') {
    history.replaceState(null, '', href);
  }
  fillControls(next, historyMode === 'none');
  nameTab(next);
  runSearch();
}

// The tab, and so each history entry, names its search.
function nameTab(s) {
  const project = byId('project-name')?.textContent ?? '';
  const q = s.q.trim();
  document.title = q ? `${q} · ${project}` : project;
}

export async function runSearch() {
  view.controller?.abort();
  const controller = new AbortController();
  view.controller = controller;
  const loadingTimer = setTimeout(() => document.body.classList.add('is-loading'), LOADING_DELAY_MS);
  els.results.setAttribute('aria-busy', 'true');
  try {
    const url = `/api/search?${stateToApiParams(view.state)}`;
    const envelope = await api(url, { signal: controller.signal });
    if (controller.signal.aborted) return;
    if (envelope.code === 200) renderResults(envelope.data);
    else if (envelope.code !== 401) showError(envelope.message || '搜索失败');
  } catch (error) {
    if (error.name !== 'AbortError') showError(error.message);
  } finally {
    clearTimeout(loadingTimer);
    if (view.controller === controller) {
      document.body.classList.remove('is-loading');
      els.results.setAttribute('aria-busy', 'false');
      view.controller = null;
    }
  }
}

// A page beyond those shown starts a list of its own.
export function goToPage(page, historyMode = 'push') {
  const data = view.result;
  if (!data || page < 1 || page > data.total_pages || page === data.page) return false;
  navigate({ ...view.state, page }, historyMode);
  window.scrollTo({ top: 0 });
  return true;
}

export function clearFilters() {
  navigate({ ...EMPTY_STATE, q: view.state.q });
}

// Drops the results, and stops a search under way, when the session is gone.
export function clearResults() {
  view.controller?.abort();
  view.result = null;
  els.results.replaceChildren();
  els.pager.replaceChildren();
}

export function showError(message) {
  view.result = null;
  els.errorText.textContent = message;
  els.errorBox.hidden = false;
  els.results.replaceChildren();
  els.pager.replaceChildren();
  els.summary.textContent = '';
  els.emptyBox.hidden = true;
  resultListeners.failed();
}

// ---------- rendering ----------

function renderResults(data) {
  view.result = { ...data, last_page: data.page };
  els.errorBox.hidden = true;
  const query = data.q ?? '';
  els.results.replaceChildren(...data.results.map((item, index) => renderCard(item, index, query)));
  renderSummary(view.result);
  renderEmpty(data);
  renderPager(view.result);
  fitNames(els.results);
  announceShown(0);
  resultListeners.shown();
  checkMemoryPauseOnce();
}

// The page after the last one shown, added below the cards; false when it is not the
// next page of the list shown now.
export function appendResults(data) {
  const shown = view.result;
  if (!shown || data.page !== shown.last_page + 1) return false;
  // Files added or removed between two pages shift the order: a card already shown stays once.
  const urls = new Set(shown.results.map((item) => item.url));
  const fresh = data.results.filter((item) => !urls.has(item.url));
  const from = shown.results.length;
  Object.assign(shown, {
    results: [...shown.results, ...fresh],
    last_page: data.page,
    pages: data.pages,
    total: data.total,
    total_pages: data.total_pages,
  });
  const query = shown.q ?? '';
  els.results.append(...fresh.map((item, i) => renderCard(item, from + i, query)));
  renderSummary(shown);
  renderPager(shown);
  fitNames(els.results);
  announceShown(from);
  resultListeners.shown();
  return true;
}

// Tells the modules that decorate cards which ones are new: from 0 when the list was replaced.
function announceShown(from) {
  els.results.dispatchEvent(new CustomEvent('results-shown', { detail: { from } }));
}

function renderSummary(data) {
  const total = numberFormat.format(data.total);
  const where = data.q ? `找到 ${total} 张与“${data.q}”相关的图片` : `共 ${total} 张图片`;
  const pages = data.last_page > data.page ? `${data.page}–${data.last_page}` : data.page;
  const page = data.total > 0 ? ` · 第 ${pages} / ${data.total_pages} 页` : '';
  els.summary.textContent = where + page;
}

function renderEmpty(data) {
  const empty = data.results.length === 0;
  els.emptyBox.hidden = !empty;
  els.emptyAction.hidden = true;
  if (!empty) return;
  const filtered = activeFilterCount(view.state) > 0;
  if (data.total > 0) {
    els.emptyText.textContent = `第 ${data.page} 页没有内容（共 ${data.total_pages} 页）`;
    showEmptyAction('回到第 1 页', () => navigate({ ...view.state, page: 1 }));
  } else if (reversedDateRange(view.state)) {
    els.emptyText.textContent = '起始日期晚于结束日期，日期范围颠倒了';
    showEmptyAction('对调日期', () => navigate({ ...view.state, dateStart: view.state.dateEnd, dateEnd: view.state.dateStart, page: 1 }));
  } else if (!filtered && folderSearchHint(data.q)) {
    els.emptyText.textContent = folderSearchHint(data.q);
  } else if (data.q || filtered) {
    els.emptyText.textContent = '没有找到匹配的图片，试试更短的关键词或放宽筛选条件';
    if (filtered) showEmptyAction('清除筛选', clearFilters);
  } else {
    els.emptyText.textContent = '图库里还没有图片';
  }
}

function showEmptyAction(label, action) {
  els.emptyAction.textContent = label;
  els.emptyAction.onclick = action;
  els.emptyAction.hidden = false;
}

function renderCard(item, index, query) {
  const thumb = el('img', {
    src: item.thumb_url, alt: '', loading: 'lazy', decoding: 'async', width: 320, height: 320,
  });
  thumb.addEventListener('error', () => {
    if (!thumb.src.endsWith(PLACEHOLDER_URL)) thumb.src = PLACEHOLDER_URL;
  }, { once: true });
  // A shortened name still reads in full to assistive technology and in the tooltip.
  const link = el('a', { class: 'card-link', href: item.url, 'aria-label': item.filename, dataset: { index: String(index) } },
    el('span', { class: 'thumb' }, thumb),
    nameElement(item.filename, highlightRuns(item.filename, query)));
  return el('article', { class: 'card' }, link,
    cardFolders(item, query, view.state),
    el('p', { class: 'card-meta' },
      el('span', {}, humanSize(item.size)),
      timeElement(item.mtime)));
}

// The pager jumps: before the first page shown, to any page, past the last page shown.
// The pages on screen are marked; the first of them, which the address names, is current.
function renderPager(data) {
  els.pager.replaceChildren();
  if (data.total_pages <= 1 && data.page <= 1) return;
  const pageLink = (page, label, extra = {}) => {
    const s = { ...view.state, page };
    return el('a', { class: 'page', href: stateHref(s), dataset: { page: String(page) }, ...extra }, label);
  };
  const gap = () => el('span', { class: 'page gap', 'aria-hidden': 'true' }, '…');
  const first = data.page;
  const last = data.last_page ?? data.page;
  const isShown = (n) => n >= first && n <= last && data.results.length > 0;
  const items = [];
  if (first > 1) items.push(pageLink(Math.min(first - 1, data.total_pages), '上一页', { rel: 'prev', 'aria-keyshortcuts': '[' }));
  const around = data.pages.length ? data.pages : [data.total_pages];
  const numbers = [...new Set([1, ...(isShown(first) ? [first] : []), ...around, data.total_pages])]
    .filter((n) => n >= 1 && n <= data.total_pages)
    .sort((a, b) => a - b);
  numbers.forEach((n, i) => {
    if (i > 0 && n > numbers[i - 1] + 1) items.push(gap());
    const link = pageLink(n, String(n), { 'aria-label': isShown(n) ? `第 ${n} 页（已显示）` : `第 ${n} 页` });
    if (isShown(n)) link.classList.add('shown');
    if (n === first) link.setAttribute('aria-current', 'page');
    items.push(link);
  });
  if (last < data.total_pages) items.push(pageLink(last + 1, '下一页', { rel: 'next', 'aria-keyshortcuts': ']' }));
  els.pager.append(...items);
}
