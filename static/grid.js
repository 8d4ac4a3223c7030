// The library view: the search form, the search itself, and the grid of results with its
// summary, empty state and pager.
import { EMPTY_STATE, activeFilterCount, stateHref, stateToApiParams } from './address.js';
import { api } from './api.js';
import { byId, el, humanSize, numberFormat, timeElement } from './dom.js';
import { fitNames, nameElement } from './names.js';
import { checkMemoryPauseOnce } from './stats.js';

// Below this, a search answer comes back before a loading indicator would only flicker.
const LOADING_DELAY_MS = 180;
const PLACEHOLDER_URL = '/static/default.png';

export const view = {
  state: { ...EMPTY_STATE },
  result: null, // last search record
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
  runSearch();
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
  view.result = data;
  els.errorBox.hidden = true;
  const query = data.q ?? '';
  els.results.replaceChildren(...data.results.map((item, index) => renderCard(item, index, query)));
  renderSummary(data);
  renderEmpty(data);
  renderPager(data);
  fitNames(els.results);
  resultListeners.shown();
  checkMemoryPauseOnce();
}

function renderSummary(data) {
  const total = numberFormat.format(data.total);
  const where = data.q ? `找到 ${total} 张与“${data.q}”相关的图片` : `共 ${total} 张图片`;
  const page = data.total > 0 ? ` · 第 ${data.page} / ${data.total_pages} 页` : '';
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
    el('p', { class: 'card-folder', title: item.rel_path }, ...highlighted(item.dirname, query)),
    el('p', { class: 'card-meta' },
      el('span', {}, humanSize(item.size)),
      timeElement(item.mtime)));
}

function renderPager(data) {
  els.pager.replaceChildren();
  if (data.total_pages <= 1 && data.page <= 1) return;
  const pageLink = (page, label, extra = {}) => {
    const s = { ...view.state, page };
    return el('a', { class: 'page', href: stateHref(s), dataset: { page: String(page) }, ...extra }, label);
  };
  const gap = () => el('span', { class: 'page gap', 'aria-hidden': 'true' }, '…');
  const items = [];
  if (data.page > 1) items.push(pageLink(Math.min(data.page - 1, data.total_pages), '上一页', { rel: 'prev', 'aria-keyshortcuts': '[' }));
  const pages = data.pages.length ? data.pages : [data.total_pages];
  if (pages[0] > 1) items.push(pageLink(1, '1', { 'aria-label': '第 1 页' }));
  if (pages[0] > 2) items.push(gap());
  for (const n of pages) {
    const link = pageLink(n, String(n), { 'aria-label': `第 ${n} 页` });
    if (n === data.page) link.setAttribute('aria-current', 'page');
    items.push(link);
  }
  const last = pages[pages.length - 1];
  if (last < data.total_pages - 1) items.push(gap());
  if (last < data.total_pages) items.push(pageLink(data.total_pages, String(data.total_pages), { 'aria-label': `第 ${data.total_pages} 页` }));
  if (data.page < data.total_pages) items.push(pageLink(data.page + 1, '下一页', { rel: 'next', 'aria-keyshortcuts': ']' }));
  els.pager.append(...items);
}

// ---------- highlighting ----------

// Lower-cases code point by code point and remembers where each lowered unit came from,
// so a match found in the lowered text maps back onto the original characters even when
// lower-casing changes the length (İ becomes two units).
function loweredWithMap(text) {
  let lowered = '';
  const origin = [];
  let index = 0;
  for (const ch of text) {
    const low = ch.toLowerCase();
    for (let i = 0; i < low.length; i += 1) origin.push(index);
    lowered += low;
    index += ch.length;
  }
  origin.push(text.length);
  // Whole-text lowering applies the final-sigma rule; it keeps the length, so the map holds.
  const whole = text.toLowerCase();
  return { lowered: whole.length === lowered.length ? whole : lowered, origin };
}

// The name split into plain and matched runs (matching is case-insensitive and contiguous).
function highlightRuns(text, query) {
  if (!query) return [{ text, hit: false }];
  const needle = query.toLowerCase();
  const { lowered, origin } = loweredWithMap(text);
  const runs = [];
  let from = 0;
  let cursor = 0;
  while (needle.length > 0) {
    const at = lowered.indexOf(needle, from);
    if (at < 0) break;
    const start = origin[at];
    const end = origin[at + needle.length];
    if (start > cursor) runs.push({ text: text.slice(cursor, start), hit: false });
    if (end > start) runs.push({ text: text.slice(start, end), hit: true });
    cursor = Math.max(cursor, end);
    from = at + needle.length;
  }
  if (cursor < text.length) runs.push({ text: text.slice(cursor), hit: false });
  return runs;
}

function highlighted(text, query) {
  return highlightRuns(text, query).map((run) => (run.hit ? el('mark', {}, run.text) : run.text));
}
