// Choosing several cards and downloading them. A select mode turns every card into a
// checkbox; outside it, ctrl- or cmd-click, shift-click (a run of cards), Space on a
// card, or a long press on a touch screen starts one.
import { byId, el, numberFormat } from './dom.js';
import { els, view } from './grid.js';

// A press held this long without moving selects instead of opening.
const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP_PX = 10;
// Browsers drop or merge downloads started in one go; a short pause between them lets
// each attachment begin on its own.
const DOWNLOAD_GAP_MS = 400;

const selection = {
  selecting: false,
  chosen: new Map(), // url → record, in the order chosen
  anchor: -1, // the card a shift-click runs from
  download: null, // the download run under way; replacing it stops the old one
};

const ui = {
  toggle: byId('select-toggle'),
  bar: byId('selection-bar'),
  count: byId('selection-count'),
  all: byId('select-all'),
  save: byId('download-selected'),
  done: byId('select-done'),
};

const cardAt = (index) => els.results.querySelector(`.card-link[data-index="${index}"]`)?.closest('.card') ?? null;
const indexOf = (card) => Number(card.querySelector('.card-link')?.dataset.index ?? -1);
const itemAt = (index) => view.result?.results[index] ?? null;

export const selecting = () => selection.selecting;

function showCount() {
  if (selection.download) return;
  const n = selection.chosen.size;
  ui.count.textContent = n ? `已选 ${numberFormat.format(n)} 张` : '点按图片以选择';
  ui.save.disabled = n === 0;
  const total = view.result?.results.length ?? 0;
  ui.all.textContent = total > 0 && n >= total ? '全不选' : '全选';
}

function markCard(card, on) {
  card.classList.toggle('is-selected', on);
  const box = card.querySelector('.card-check');
  if (box) box.checked = on;
}

function choose(index, on) {
  const item = itemAt(index);
  const card = cardAt(index);
  if (!item) return;
  if (on) selection.chosen.set(item.url, item);
  else selection.chosen.delete(item.url);
  if (card) markCard(card, on);
}

// From the anchor to index, every card takes the state index takes.
function chooseRun(index, on) {
  const from = selection.anchor >= 0 ? selection.anchor : index;
  const [low, high] = from < index ? [from, index] : [index, from];
  for (let i = low; i <= high; i += 1) choose(i, on);
}

function setMode(on) {
  if (selection.selecting === on) return;
  selection.selecting = on;
  els.results.classList.toggle('selecting', on);
  document.body.classList.toggle('is-selecting', on);
  ui.toggle.setAttribute('aria-pressed', String(on));
  ui.bar.hidden = !on;
  for (const card of els.results.querySelectorAll('.card')) setLinksReachable(card, !on);
  if (!on) {
    selection.download = null;
    selection.anchor = -1;
    for (const url of selection.chosen.keys()) {
      const index = view.result?.results.findIndex((item) => item.url === url) ?? -1;
      const card = index >= 0 ? cardAt(index) : null;
      if (card) markCard(card, false);
    }
    selection.chosen.clear();
  }
  showCount();
}

export function endSelecting() {
  setMode(false);
}

// Toggles one card, or a run of them with shift, and starts the mode when needed.
function toggleCard(index, { run = false, focus = false } = {}) {
  const item = itemAt(index);
  if (!item) return;
  setMode(true);
  const on = !selection.chosen.has(item.url);
  if (run) chooseRun(index, on);
  else choose(index, on);
  selection.anchor = index;
  showCount();
  if (focus) cardAt(index)?.querySelector('.card-check')?.focus();
}

// In the mode each card is one tab stop, its checkbox: its link would only toggle it too,
// and its folders are a step away once the mode ends.
function setLinksReachable(card, reachable) {
  for (const link of card.querySelectorAll('a')) {
    if (reachable) link.removeAttribute('tabindex');
    else link.tabIndex = -1;
  }
}

function decorate(from) {
  const cards = [...els.results.querySelectorAll('.card')].slice(from);
  for (const card of cards) {
    const index = indexOf(card);
    const item = itemAt(index);
    if (!item || card.querySelector('.card-check')) continue;
    const box = el('input', { type: 'checkbox', class: 'card-check', 'aria-label': `选择 ${item.filename}` });
    card.prepend(box);
    if (selection.selecting) setLinksReachable(card, false);
    markCard(card, selection.chosen.has(item.url));
  }
}

function onResultsShown(event) {
  if (event.detail.from === 0) {
    // Another list: what was chosen in the old one is no longer on screen.
    selection.chosen.clear();
    selection.anchor = -1;
  }
  decorate(event.detail.from);
  showCount();
}

// Runs before the card's own click (capture), so a click that selects never opens the viewer.
function onClick(event) {
  if (!(event.target instanceof Element) || event.button !== 0) return;
  const card = event.target.closest('.card');
  if (!card || event.target.closest('a.folder-link')) return;
  const index = indexOf(card);
  if (event.target.classList.contains('card-check')) {
    // The box has already changed; a shift-click carries that state along the run.
    const on = event.target.checked;
    if (event.shiftKey) chooseRun(index, on);
    else choose(index, on);
    selection.anchor = index;
    showCount();
    return;
  }
  if (suppressedClick(card)) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  const modifier = event.ctrlKey || event.metaKey || event.shiftKey;
  if (!selection.selecting && !modifier) return;
  event.preventDefault();
  event.stopPropagation();
  toggleCard(index, { run: event.shiftKey && selection.anchor >= 0 });
}

function onKeyDown(event) {
  if (event.key === ' ' && !event.ctrlKey && !event.metaKey && !event.altKey) {
    const link = event.target instanceof Element ? event.target.closest('.card-link') : null;
    if (!link) return;
    event.preventDefault();
    toggleCard(Number(link.dataset.index), { run: event.shiftKey && selection.anchor >= 0, focus: true });
  }
}

function onDocumentKey(event) {
  if (event.key !== 'Escape' || !selection.selecting || event.defaultPrevented) return;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest('dialog') || (target?.matches('input, select, textarea') && !target.matches('.card-check'))) return;
  event.preventDefault();
  setMode(false);
}

// ---------- long press on touch screens ----------

// The click a touch screen may send as a long press ends comes at once after the finger
// lifts, on the card pressed; a later tap is the user's own.
const CLICK_AFTER_PRESS_MS = 400;

const press = { timer: 0, x: 0, y: 0, card: null, fired: false, clickUntil: 0 };

function suppressedClick(card) {
  const swallow = card === press.card && performance.now() < press.clickUntil;
  press.clickUntil = 0;
  return swallow;
}

function cancelPress() {
  clearTimeout(press.timer);
  press.timer = 0;
}

function onPointerDown(event) {
  if (event.pointerType !== 'touch' || !event.isPrimary) return;
  const card = event.target instanceof Element ? event.target.closest('.card') : null;
  if (!card || event.target.closest('.card-check, a.folder-link')) return;
  cancelPress();
  Object.assign(press, { x: event.clientX, y: event.clientY, card, fired: false, clickUntil: 0 });
  press.timer = setTimeout(() => {
    press.timer = 0;
    press.fired = true;
    const index = indexOf(card);
    if (!itemAt(index)) return;
    // A long press always adds: it is how a selection starts on a phone.
    setMode(true);
    choose(index, true);
    selection.anchor = index;
    showCount();
    navigator.vibrate?.(20);
  }, LONG_PRESS_MS);
}

function onPointerMove(event) {
  if (!press.timer) return;
  if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > LONG_PRESS_SLOP_PX) cancelPress();
}

function onPointerEnd(event) {
  cancelPress();
  if (event.type === 'pointerup' && press.fired) press.clickUntil = performance.now() + CLICK_AFTER_PRESS_MS;
  press.fired = false;
}

// ---------- downloading ----------

const pause = (ms) => new Promise((resolve) => {
  setTimeout(resolve, ms);
});

function startDownload(item) {
  const link = el('a', { href: `${item.url}?download=1`, download: item.filename, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
}

// One attachment after another, in the order of the list.
async function downloadChosen() {
  const order = new Map((view.result?.results ?? []).map((item, i) => [item.url, i]));
  const items = [...selection.chosen.values()].sort((a, b) => (order.get(a.url) ?? 0) - (order.get(b.url) ?? 0));
  if (!items.length) return;
  const run = {};
  selection.download = run;
  ui.save.disabled = true;
  for (const [i, item] of items.entries()) {
    if (selection.download !== run) return;
    ui.count.textContent = `正在下载 ${numberFormat.format(i + 1)} / ${numberFormat.format(items.length)}…`;
    startDownload(item);
    if (i + 1 < items.length) await pause(DOWNLOAD_GAP_MS);
  }
  if (selection.download !== run) return;
  selection.download = null;
  showCount();
  ui.count.textContent = `已下载 ${numberFormat.format(items.length)} 张`;
}

function toggleAll() {
  const results = view.result?.results ?? [];
  const on = selection.chosen.size < results.length;
  results.forEach((_, i) => choose(i, on));
  showCount();
}

export function initSelection() {
  ui.toggle.addEventListener('click', () => setMode(!selection.selecting));
  ui.done.addEventListener('click', () => {
    setMode(false);
    ui.toggle.focus();
  });
  ui.all.addEventListener('click', toggleAll);
  ui.save.addEventListener('click', downloadChosen);
  els.results.addEventListener('results-shown', onResultsShown);
  els.results.addEventListener('click', onClick, true);
  els.results.addEventListener('keydown', onKeyDown);
  els.results.addEventListener('pointerdown', onPointerDown);
  els.results.addEventListener('pointermove', onPointerMove);
  for (const type of ['pointerup', 'pointercancel']) els.results.addEventListener(type, onPointerEnd);
  // The phone's own menu for a long-pressed link would cover the selection it makes.
  els.results.addEventListener('contextmenu', (event) => {
    if (press.timer || press.fired || event.pointerType === 'touch') event.preventDefault();
  });
  document.addEventListener('keydown', onDocumentKey);
  showCount();
}
