// The infinite list: nearing the end of the cards loads the next page below them. The
// address keeps naming the first page shown; the pager stays below, to jump.
import { stateToApiParams } from './address.js';
import { api } from './api.js';
import { el, numberFormat } from './dom.js';
import { appendResults, els, view } from './grid.js';

// The next page is asked for while the end of the list is still half a screen below the
// bottom edge, so that on a slow link its cards are there before the reader is.
const LOAD_AHEAD = '0px 0px 50% 0px';

const list = {
  sentinel: el('div', { class: 'list-end', 'aria-hidden': 'true' }),
  status: el('div', { class: 'load-more', id: 'load-more', role: 'status' }),
  observer: null,
  loading: null, // the page request under way, shared by everyone who asks for it
};

export function hasMorePages() {
  const data = view.result;
  return Boolean(data && !view.controller && data.results.length > 0 && data.last_page < data.total_pages);
}

function showStatus(kind, message = '') {
  const data = view.result;
  if (kind === 'loading') {
    list.status.replaceChildren(el('span', { class: 'load-spinner', 'aria-hidden': 'true' }), '正在加载更多…');
  } else if (kind === 'failed') {
    const retry = el('button', { type: 'button', class: 'btn' }, '重试');
    retry.addEventListener('click', () => loadMore());
    list.status.replaceChildren(el('span', {}, `加载更多失败：${message}`), retry);
  } else if (data && data.last_page > data.page && data.last_page >= data.total_pages) {
    list.status.replaceChildren(`已显示全部 ${numberFormat.format(data.total)} 张`);
  } else {
    list.status.replaceChildren();
  }
  list.status.dataset.state = kind;
}

// The next page below the cards; resolves to whether it was added. Asking again while it
// loads gives the same request.
export function loadMore() {
  if (list.loading) return list.loading;
  if (!hasMorePages()) return Promise.resolve(false);
  const shown = view.result;
  const state = view.state;
  showStatus('loading');
  list.loading = (async () => {
    let added = false;
    try {
      const envelope = await api(`/api/search?${stateToApiParams({ ...state, page: shown.last_page + 1 })}`);
      // A new search has replaced the list, or is about to.
      if (view.result !== shown || view.state !== state) {
        showStatus('idle');
        return false;
      }
      if (envelope.code === 200) added = appendResults(envelope.data);
      else if (envelope.code !== 401) showStatus('failed', envelope.message || '搜索失败');
    } catch (error) {
      if (view.result === shown) showStatus('failed', error.message);
    } finally {
      list.loading = null;
    }
    if (added) showStatus('idle');
    return added;
  })();
  return list.loading;
}

// After the cards change, the end may already be within reach: observing it afresh makes
// the observer report where it is now, not only when that changes.
function rearm() {
  if (list.status.dataset.state !== 'failed') showStatus('idle');
  list.observer?.unobserve(list.sentinel);
  list.observer?.observe(list.sentinel);
}

export function initInfiniteList() {
  els.results.after(list.sentinel, list.status);
  if (!('IntersectionObserver' in window)) return; // the pager still turns the pages
  list.observer = new IntersectionObserver((entries) => {
    if (entries[entries.length - 1].isIntersecting && list.status.dataset.state !== 'failed') loadMore();
  }, { rootMargin: LOAD_AHEAD });
  els.results.addEventListener('results-shown', (event) => {
    if (event.detail.from === 0) list.status.dataset.state = 'idle';
    rearm();
  });
}
