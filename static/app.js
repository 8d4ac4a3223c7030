// The library browser. One module on purpose: the first load stays at one script request.
// Sections: helpers, address state, API, rendering, viewer, login, statistics, wiring.

const $ = (id) => document.getElementById(id);
const body = document.body;

// Typing pauses shorter than this keep extending the current query.
const TYPING_DEBOUNCE_MS = 250;
// Below this, a search answer comes back before a loading indicator would only flicker.
const LOADING_DELAY_MS = 180;
// Open-ended date ranges are completed with these bounds, as the API filters by date only with both ends.
const EARLIEST_DATE = '1970-01-02';
const LATEST_DATE = '9999-12-31';

const boot = {
  authEnabled: body.dataset.authEnabled === 'true',
  authed: body.dataset.authed === 'true',
  pageSize: Number.parseInt(body.dataset.pageSize, 10) || 20,
};

// ---------- helpers ----------

function el(tag, props = {}, ...children) {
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

function human_size(bytes) {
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

const number_format = new Intl.NumberFormat('zh-CN');

// The service sends an empty time text for a file time that local time cannot show.
const UNKNOWN_TIME = '未知';

function time_text(text) {
  return text || UNKNOWN_TIME;
}

// The card's short time: to the minute, with a machine-readable date when there is one.
function time_element(text) {
  if (!text) return el('time', {}, UNKNOWN_TIME);
  return el('time', {dateTime: text.replace(' ', 'T')}, text.slice(0, 16));
}

function is_typing_target(target) {
  if (!(target instanceof Element)) return false;
  return target.closest('input, select, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

// Lower-cases code point by code point and remembers where each lowered unit came from,
// so a match found in the lowered text maps back onto the original characters even when
// lower-casing changes the length (İ becomes two units).
function lowered_with_map(text) {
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
function highlight_runs(text, query) {
  if (!query) return [{ text, hit: false }];
  const needle = query.toLowerCase();
  const { lowered, origin } = lowered_with_map(text);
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
  return highlight_runs(text, query).map((run) => (run.hit ? el('mark', {}, run.text) : run.text));
}

// ---------- address state ----------

const EMPTY_STATE = Object.freeze({
  q: '', fmt: [], size_min: '', size_max: '', size_unit: 'mb', date_start: '', date_end: '', page: 1,
});

function state_from_location() {
  const params = new URLSearchParams(location.search);
  const page = Number.parseInt(params.get('page') ?? '1', 10);
  const unit = (params.get('size_unit') ?? 'mb').toLowerCase();
  return {
    q: params.get('q') ?? '',
    fmt: params.getAll('fmt').filter((f) => f !== ''),
    size_min: params.get('size_min') ?? '',
    size_max: params.get('size_max') ?? '',
    size_unit: ['kb', 'mb', 'gb'].includes(unit) ? unit : 'mb',
    date_start: params.get('date_start') ?? '',
    date_end: params.get('date_end') ?? '',
    page: Number.isFinite(page) && page >= 1 ? page : 1,
  };
}

// The address form of a state: only what differs from the defaults.
function state_to_params(s) {
  const params = new URLSearchParams();
  if (s.q.trim()) params.set('q', s.q);
  for (const f of s.fmt) params.append('fmt', f);
  if (s.size_min) params.set('size_min', s.size_min);
  if (s.size_max) params.set('size_max', s.size_max);
  if ((s.size_min || s.size_max) && s.size_unit !== 'mb') params.set('size_unit', s.size_unit);
  if (s.date_start) params.set('date_start', s.date_start);
  if (s.date_end) params.set('date_end', s.date_end);
  if (s.page > 1) params.set('page', String(s.page));
  return params;
}

function state_href(s) {
  const query = state_to_params(s).toString();
  return query ? `/?${query}` : '/';
}

// The API form: the same names, with a one-sided date range closed so that it takes effect.
function state_to_api_params(s) {
  const params = state_to_params({ ...s, page: 1 });
  params.set('page', String(s.page));
  if (s.size_min || s.size_max) params.set('size_unit', s.size_unit);
  if (s.date_start && !s.date_end) params.set('date_end', LATEST_DATE);
  if (s.date_end && !s.date_start) params.set('date_start', EARLIEST_DATE);
  return params;
}

function active_filter_count(s) {
  return (s.fmt.length ? 1 : 0) + (s.size_min || s.size_max ? 1 : 0) + (s.date_start || s.date_end ? 1 : 0);
}

// ---------- API ----------

class ApiError extends Error {}

// Every API call answers with the envelope {code, data, message}; a 401 from any call
// (except the login itself) means the session is gone, so the login form comes back.
async function api(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin', ...options });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError('无法连接到服务器，请检查网络后重试');
  }
  let envelope;
  try {
    envelope = await response.json();
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError(`服务器返回了无法识别的响应（HTTP ${response.status}）`);
  }
  if (envelope.code === 401 && path !== '/api/login') show_login();
  return envelope;
}

// ---------- library view ----------

const view = {
  state: { ...EMPTY_STATE },
  result: null, // last search record
  controller: null, // aborts a search that a newer one replaces
  typing_entry: false, // the current history entry was made by typing
  pause_checked: false, // the memory-pause flag has been asked for once
};

const els = {
  q: $('q'),
  filters: $('filters'),
  filters_panel: $('filters-panel'),
  filter_count: $('filter-count'),
  size_min: $('size_min'),
  size_max: $('size_max'),
  size_unit: $('size_unit'),
  date_start: $('date_start'),
  date_end: $('date_end'),
  results: $('results'),
  summary: $('summary'),
  pager: $('pager'),
  error_box: $('error-box'),
  error_text: $('error-text'),
  empty_box: $('empty-box'),
  empty_text: $('empty-text'),
  empty_action: $('empty-action'),
};

function format_boxes() {
  return [...els.filters.querySelectorAll('input[name="fmt"]')];
}

// The field being typed in keeps its text: a half-typed number such as "1." reads as empty.
// When the address changes under the user (back, forward), every field follows.
function fill_controls(s, force = false) {
  const set_value = (input, value) => {
    if ((force || input !== document.activeElement) && input.value !== value) input.value = value;
  };
  set_value(els.q, s.q);
  for (const box of format_boxes()) box.checked = s.fmt.includes(box.value);
  set_value(els.size_min, s.size_min);
  set_value(els.size_max, s.size_max);
  set_value(els.size_unit, s.size_unit);
  set_value(els.date_start, s.date_start);
  set_value(els.date_end, s.date_end);
  const count = active_filter_count(s);
  els.filter_count.textContent = count ? ` · ${count}` : '';
}

function state_from_controls() {
  return {
    q: els.q.value,
    fmt: format_boxes().filter((b) => b.checked).map((b) => b.value),
    size_min: els.size_min.value.trim(),
    size_max: els.size_max.value.trim(),
    size_unit: els.size_unit.value,
    date_start: els.date_start.value,
    date_end: els.date_end.value,
    page: 1,
  };
}

// history: 'push' for a deliberate step, 'replace' to amend the current entry, 'none' when
// the address already holds the state (load, back, forward).
function navigate(next, history_mode = 'push') {
  const href = state_href(next);
  if (history_mode !== 'none' && view.result && href === state_href(view.state)) return Promise.resolve();
  view.state = next;
  if (history_mode === 'push' && href !== location.pathname + location.search) {
    history.pushState(null, '', href);
  } else if (history_mode !== 'none') {
    history.replaceState(null, '', href);
  }
  fill_controls(next, history_mode === 'none');
  return run_search();
}

async function run_search() {
  view.controller?.abort();
  const controller = new AbortController();
  view.controller = controller;
  const loading_timer = setTimeout(() => body.classList.add('is-loading'), LOADING_DELAY_MS);
  els.results.setAttribute('aria-busy', 'true');
  try {
    const url = `/api/search?${state_to_api_params(view.state)}`;
    const envelope = await api(url, { signal: controller.signal });
    if (controller.signal.aborted) return;
    if (envelope.code === 200) render_results(envelope.data);
    else if (envelope.code !== 401) show_error(envelope.message || '搜索失败');
  } catch (error) {
    if (error.name !== 'AbortError') show_error(error.message);
  } finally {
    if (view.controller === controller) {
      clearTimeout(loading_timer);
      body.classList.remove('is-loading');
      els.results.setAttribute('aria-busy', 'false');
      view.controller = null;
    } else {
      clearTimeout(loading_timer);
    }
  }
}

function show_error(message) {
  view.result = null;
  els.error_text.textContent = message;
  els.error_box.hidden = false;
  els.results.replaceChildren();
  els.pager.replaceChildren();
  els.summary.textContent = '';
  els.empty_box.hidden = true;
  viewer_page_failed();
}

function render_results(data) {
  view.result = data;
  els.error_box.hidden = true;
  const query = data.q ?? '';
  els.results.replaceChildren(...data.results.map((item, index) => render_card(item, index, query)));
  render_summary(data);
  render_empty(data);
  render_pager(data);
  viewer_page_arrived();
  if (!view.pause_checked) {
    // Once per page load, after the first results are on screen: a paused scan means
    // pictures are missing, which a user should learn without opening the statistics.
    view.pause_checked = true;
    if ('requestIdleCallback' in window) requestIdleCallback(check_memory_pause, { timeout: 3000 });
    else setTimeout(check_memory_pause, 1000);
  }
}

function render_summary(data) {
  const total = number_format.format(data.total);
  const where = data.q ? `找到 ${total} 张与“${data.q}”相关的图片` : `共 ${total} 张图片`;
  const page = data.total > 0 ? ` · 第 ${data.page} / ${data.total_pages} 页` : '';
  els.summary.textContent = where + page;
}

function render_empty(data) {
  const empty = data.results.length === 0;
  els.empty_box.hidden = !empty;
  els.empty_action.hidden = true;
  if (!empty) return;
  const filtered = active_filter_count(view.state) > 0;
  if (data.total > 0) {
    els.empty_text.textContent = `第 ${data.page} 页没有内容（共 ${data.total_pages} 页）`;
    show_empty_action('回到第 1 页', () => navigate({ ...view.state, page: 1 }));
  } else if (data.q || filtered) {
    els.empty_text.textContent = '没有找到匹配的图片，试试更短的关键词或放宽筛选条件';
    if (filtered) show_empty_action('清除筛选', clear_filters);
  } else {
    els.empty_text.textContent = '图库里还没有图片';
  }
}

function show_empty_action(label, action) {
  els.empty_action.textContent = label;
  els.empty_action.onclick = action;
  els.empty_action.hidden = false;
}

function render_card(item, index, query) {
  const thumb = el('img', {
    src: item.thumb_url, alt: '', loading: 'lazy', decoding: 'async', width: 320, height: 320,
  });
  thumb.addEventListener('error', () => {
    if (!thumb.src.endsWith('/static/default.png')) thumb.src = '/static/default.png';
  }, { once: true });
  const link = el('a', { class: 'card-link', href: item.url, dataset: { index: String(index) } },
    el('span', { class: 'thumb' }, thumb),
    el('span', { class: 'card-name', title: item.filename }, ...highlighted(item.filename, query)));
  return el(
      'article', {class: 'card'}, link,
      el('p', {class: 'card-folder', title: item.rel_path}, ...highlighted(item.dirname, query)),
      el('p', {class: 'card-meta'}, el('span', {}, human_size(item.size)), time_element(item.mtime)));
}

function render_pager(data) {
  els.pager.replaceChildren();
  if (data.total_pages <= 1 && data.page <= 1) return;
  const page_link = (page, label, extra = {}) => {
    const s = { ...view.state, page };
    return el('a', { class: 'page', href: state_href(s), dataset: { page: String(page) }, ...extra }, label);
  };
  const gap = () => el('span', { class: 'page gap', 'aria-hidden': 'true' }, '…');
  const items = [];
  if (data.page > 1) items.push(page_link(Math.min(data.page - 1, data.total_pages), '上一页', { rel: 'prev', 'aria-keyshortcuts': '[' }));
  const pages = data.pages.length ? data.pages : [data.total_pages];
  if (pages[0] > 1) items.push(page_link(1, '1', { 'aria-label': '第 1 页' }));
  if (pages[0] > 2) items.push(gap());
  for (const n of pages) {
    const link = page_link(n, String(n), { 'aria-label': `第 ${n} 页` });
    if (n === data.page) link.setAttribute('aria-current', 'page');
    items.push(link);
  }
  const last = pages[pages.length - 1];
  if (last < data.total_pages - 1) items.push(gap());
  if (last < data.total_pages) items.push(page_link(data.total_pages, String(data.total_pages), { 'aria-label': `第 ${data.total_pages} 页` }));
  if (data.page < data.total_pages) items.push(page_link(data.page + 1, '下一页', { rel: 'next', 'aria-keyshortcuts': ']' }));
  els.pager.append(...items);
}

function go_to_page(page, history_mode = 'push') {
  const data = view.result;
  if (!data || page < 1 || page > data.total_pages || page === data.page) return false;
  navigate({ ...view.state, page }, history_mode);
  window.scrollTo({ top: 0 });
  return true;
}

function clear_filters() {
  navigate({ ...view.state, fmt: [], size_min: '', size_max: '', size_unit: 'mb', date_start: '', date_end: '', page: 1 });
}

// ---------- viewer ----------

const viewer = {
  dialog: $('viewer'),
  image: $('viewer-image'),
  title: $('viewer-title'),
  position: $('viewer-position'),
  meta: $('viewer-meta'),
  download: $('viewer-download'),
  open: $('viewer-open'),
  prev: $('viewer-prev'),
  next: $('viewer-next'),
  index: -1,
  opener: null,
  waiting: null, // 'first' or 'last' while the neighbouring page loads
};

function open_viewer(index, opener) {
  viewer.opener = opener ?? document.activeElement;
  show_item(index);
  if (!viewer.dialog.open) viewer.dialog.showModal();
}

function show_item(index) {
  const data = view.result;
  const item = data?.results[index];
  if (!item) return;
  viewer.index = index;
  viewer.dialog.classList.add('is-loading');
  viewer.image.alt = item.filename;
  viewer.image.src = item.url;
  viewer.title.textContent = item.filename;
  const global = (data.page - 1) * data.page_size + index + 1;
  viewer.position.textContent = `第 ${number_format.format(global)} / ${number_format.format(data.total)} 张`;
  viewer.meta.replaceChildren(...meta_rows(item));
  viewer.download.href = `${item.url}?download=1`;
  viewer.download.setAttribute('download', item.filename);
  viewer.open.href = item.url;
  viewer.prev.disabled = global <= 1;
  viewer.next.disabled = global >= data.total;
}

function meta_rows(item) {
  const rows = [
    ['文件夹', item.dirname],
    ['路径', item.rel_path],
    [
      '大小',
      item.size >= 1024 ? `${human_size(item.size)}（${number_format.format(item.size)} 字节）` :
                          human_size(item.size)
    ],
    ['格式', item.file_format.toUpperCase()],
    ['修改时间', time_text(item.mtime)],
    ['变更时间', time_text(item.ctime)],
  ];
  return rows.flatMap(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]);
}

function step_viewer(delta) {
  const data = view.result;
  if (!data || !viewer.dialog.open || viewer.waiting) return;
  const target = viewer.index + delta;
  if (target >= 0 && target < data.results.length) {
    show_item(target);
  } else if (delta > 0 && data.page < data.total_pages) {
    viewer.waiting = 'first';
    go_to_page(data.page + 1);
  } else if (delta < 0 && data.page > 1) {
    viewer.waiting = 'last';
    go_to_page(data.page - 1);
  }
}

function viewer_page_arrived() {
  if (!viewer.waiting) return;
  const where = viewer.waiting;
  viewer.waiting = null;
  const count = view.result.results.length;
  if (!viewer.dialog.open || count === 0) return;
  show_item(where === 'first' ? 0 : count - 1);
}

function viewer_page_failed() {
  viewer.waiting = null;
  if (viewer.dialog.open) viewer.dialog.close();
}

function on_viewer_closed() {
  viewer.image.removeAttribute('src');
  viewer.waiting = null;
  // Focus goes back to the card of the picture shown last, which may lie on another page
  // than the one the viewer was opened from.
  const card = els.results.querySelector(`.card-link[data-index="${viewer.index}"]`);
  const target = card ?? (viewer.opener?.isConnected ? viewer.opener : els.q);
  target.focus();
  viewer.opener = null;
}

// ---------- login ----------

function show_login() {
  if (viewer.dialog.open) viewer.dialog.close();
  view.controller?.abort();
  view.result = null;
  els.results.replaceChildren();
  els.pager.replaceChildren();
  body.dataset.view = 'login';
  $('logout-button').hidden = true;
  $('stats-panel').hidden = true;
  $('stats-toggle').setAttribute('aria-expanded', 'false');
  $('password').focus();
}

function show_library() {
  body.dataset.view = 'library';
  $('logout-button').hidden = !(boot.authEnabled && boot.authed);
}

async function submit_login(event) {
  event.preventDefault();
  const error = $('login-error');
  const button = $('login-submit');
  const password = $('password');
  error.textContent = '';
  button.disabled = true;
  try {
    const envelope = await api('/api/login', {
      method: 'POST',
      body: new URLSearchParams({ password: password.value }),
    });
    if (envelope.code === 200) {
      password.value = '';
      await refresh_config();
      boot.authed = true;
      show_library();
      navigate(state_from_location(), 'none');
      els.q.focus();
    } else {
      error.textContent = envelope.message || '登录失败';
      password.select();
    }
  } catch (failure) {
    error.textContent = failure.message;
  } finally {
    button.disabled = false;
  }
}

async function logout() {
  try {
    const envelope = await api('/api/logout');
    if (envelope.code !== 200) throw new ApiError(envelope.message || '退出登录失败');
    boot.authed = false;
    if (boot.authEnabled) show_login();
  } catch (failure) {
    show_error(failure.message);
  }
}

// The page shell may be stale (cached, or rendered before a restart); the config call is
// the live word on the name, the formats and whether this browser is logged in.
async function refresh_config() {
  try {
    const envelope = await api('/api/config');
    if (envelope.code !== 200) return;
    const config = envelope.data;
    boot.authEnabled = config.auth_enabled;
    boot.authed = config.authed;
    boot.pageSize = config.page_size;
    $('project-name').textContent = config.project_name;
    document.title = config.project_name;
    sync_format_boxes(config.image_formats);
  } catch {
    // The shell's values stay in use.
  }
}

function sync_format_boxes(formats) {
  const current = format_boxes().map((b) => b.value);
  if (current.length === formats.length && current.every((f, i) => f === formats[i])) return;
  const chips = formats.map((f) => el('label', { class: 'chip' },
    el('input', { type: 'checkbox', name: 'fmt', value: f, checked: view.state.fmt.includes(f) }),
    el('span', {}, f)));
  $('format-chips').replaceChildren(...chips);
}

// ---------- statistics ----------

function stats_rows(stats) {
  const dirs = el('ul', { class: 'dir-list' }, ...stats.scan_dirs_effective.map((d) => el('li', {}, d)));
  const limit = stats.max_memory_usage_mb > 0 ? ` / 上限 ${number_format.format(stats.max_memory_usage_mb)} MB` : '（未设上限）';
  const rows = [
    ['图片数量', `${number_format.format(stats.images_count)} 张`],
    ['总大小', human_size(stats.total_size_mb * 1048576)],
    ['进程内存', `${stats.process_memory_mb.toFixed(1)} MB${limit}`],
    ['扫描目录', dirs],
  ];
  return el('dl', { class: 'stats-list' },
    ...rows.flatMap(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]));
}

async function load_stats() {
  const target = $('stats-body');
  target.replaceChildren(el('p', { class: 'muted' }, '正在加载统计信息…'));
  try {
    const envelope = await api('/api/stats');
    if (envelope.code === 401) return;
    if (envelope.code !== 200) throw new ApiError(envelope.message || '获取统计信息失败');
    const stats = envelope.data;
    $('pause-warning').hidden = !stats.scan_paused_due_to_memory;
    target.replaceChildren(stats_rows(stats));
  } catch (failure) {
    target.replaceChildren(el('p', { class: 'notice error' }, failure.message));
  }
}

async function check_memory_pause() {
  try {
    const envelope = await api('/api/stats');
    if (envelope.code === 200) $('pause-warning').hidden = !envelope.data.scan_paused_due_to_memory;
  } catch {
    // Only a hint; the statistics panel reports failures.
  }
}

function toggle_stats() {
  const panel = $('stats-panel');
  const toggle = $('stats-toggle');
  panel.hidden = !panel.hidden;
  toggle.setAttribute('aria-expanded', String(!panel.hidden));
  if (!panel.hidden) load_stats();
}

// ---------- wiring ----------

let typing_timer = 0;

function search_now(history_mode) {
  clearTimeout(typing_timer);
  const next = { ...view.state, q: els.q.value, page: 1 };
  if (next.q === view.state.q && view.result) return;
  navigate(next, history_mode);
}

function on_query_input() {
  clearTimeout(typing_timer);
  typing_timer = setTimeout(() => {
    // One history entry per typing burst, not per keystroke.
    search_now(view.typing_entry ? 'replace' : 'push');
    view.typing_entry = true;
  }, TYPING_DEBOUNCE_MS);
}

function on_filters_changed() {
  view.typing_entry = false;
  navigate({ ...state_from_controls(), q: view.state.q });
}

function on_card_click(event) {
  const link = event.target.closest('.card-link');
  if (!link || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  open_viewer(Number(link.dataset.index), link);
}

function on_pager_click(event) {
  const link = event.target.closest('a.page');
  if (!link || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  view.typing_entry = false;
  if (go_to_page(Number(link.dataset.page))) els.results.focus({ preventScroll: true });
}

function on_key(event) {
  if (body.dataset.view === 'login' || event.ctrlKey || event.metaKey || event.altKey) return;
  if (viewer.dialog.open) {
    if (event.key === 'ArrowLeft') step_viewer(-1);
    else if (event.key === 'ArrowRight') step_viewer(1);
    else return;
    event.preventDefault();
    return;
  }
  if (is_typing_target(event.target)) return;
  if (event.key === '/') {
    event.preventDefault();
    els.q.focus();
    els.q.select();
  } else if (event.key === '[' || event.key === ']') {
    const page = (view.result?.page ?? 1) + (event.key === ']' ? 1 : -1);
    view.typing_entry = false;
    go_to_page(page);
  }
}

function wire() {
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    view.typing_entry = false;
    search_now('push');
  });
  els.q.addEventListener('input', on_query_input);
  els.filters.addEventListener('change', on_filters_changed);
  for (const input of [els.size_min, els.size_max]) {
    input.addEventListener('input', () => {
      clearTimeout(typing_timer);
      typing_timer = setTimeout(on_filters_changed, TYPING_DEBOUNCE_MS);
    });
  }
  $('clear-filters').addEventListener('click', clear_filters);
  $('retry-button').addEventListener('click', () => run_search());
  els.results.addEventListener('click', on_card_click);
  els.pager.addEventListener('click', on_pager_click);
  $('brand-link').addEventListener('click', (event) => {
    event.preventDefault();
    view.typing_entry = false;
    navigate({ ...EMPTY_STATE });
  });
  viewer.prev.addEventListener('click', () => step_viewer(-1));
  viewer.next.addEventListener('click', () => step_viewer(1));
  $('viewer-close').addEventListener('click', () => viewer.dialog.close());
  viewer.dialog.addEventListener('close', on_viewer_closed);
  viewer.dialog.addEventListener('click', (event) => {
    if (event.target === viewer.dialog) viewer.dialog.close();
  });
  viewer.image.addEventListener('load', () => viewer.dialog.classList.remove('is-loading'));
  viewer.image.addEventListener('error', () => viewer.dialog.classList.remove('is-loading'));
  $('login-form').addEventListener('submit', submit_login);
  $('logout-button').addEventListener('click', logout);
  $('stats-toggle').addEventListener('click', toggle_stats);
  document.addEventListener('keydown', on_key);
  window.addEventListener('popstate', () => {
    view.typing_entry = false;
    navigate(state_from_location(), 'none');
  });
}

function start() {
  wire();
  if (window.matchMedia('(min-width: 760px)').matches) els.filters_panel.open = true;
  const initial = state_from_location();
  if (active_filter_count(initial) > 0) els.filters_panel.open = true;
  if (boot.authEnabled && !boot.authed) {
    view.state = initial;
    show_login();
    return;
  }
  show_library();
  navigate(initial, 'none');
}

start();
