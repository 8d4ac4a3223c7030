// File names on the result cards: lines break only where a reader would, the extension
// stays whole, and a name too long for its lines loses the middle of its stem.
import { el } from './dom.js';

// Longer suffixes are not extensions a library admits (the longest is "jpeg" or "webp").
const MAX_EXTENSION_LENGTH = 5;
// The end of the stem kept on one line with the extension; longer, it could not fit a
// phone's card on its own line.
const MAX_GLUED_STEM = 8;
const ELLIPSIS = '…';
const BREAK_AFTER = new Set(['_', '-', '.', ' ']);
// Punctuation is left to the browser, which keeps it off the wrong end of a line.
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

// What each name element shows, by element; the element keeps the full name in its title.
const models = new WeakMap();

const segmenter = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

function graphemes(text) {
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
}

// The name as characters flagged as matched or not, split at the extension's dot.
function nameModel(name, runs) {
  let offset = 0;
  const units = runs.flatMap((run) => graphemes(run.text).map((text) => {
    const unit = { text, hit: run.hit, offset };
    offset += text.length;
    return unit;
  }));
  const dot = name.lastIndexOf('.');
  const hasExtension = dot > 0 && dot < name.length - 1 && name.length - dot - 1 <= MAX_EXTENSION_LENGTH;
  const cut = hasExtension ? units.findIndex((unit) => unit.offset >= dot) : units.length;
  return { stem: units.slice(0, cut), extension: units.slice(cut) };
}

function breaksAfter(stem, i) {
  const here = stem[i].text;
  if (here === ELLIPSIS || BREAK_AFTER.has(here)) return true;
  return i + 1 < stem.length && CJK.test(here) && CJK.test(stem[i + 1].text);
}

// Matched characters in <mark>, with a <wbr> after each place the stem may break.
function runNodes(units, breakAt = () => false) {
  const nodes = [];
  let text = '';
  let mark = null;
  const flush = () => {
    if (!text) return;
    (mark ?? nodes).push(text);
    text = '';
  };
  units.forEach((unit, i) => {
    if (unit.hit !== Boolean(mark)) {
      flush();
      if (mark) nodes.push(el('mark', {}, ...mark));
      mark = unit.hit ? [] : null;
    }
    text += unit.text;
    if (breakAt(i)) {
      flush();
      (mark ?? nodes).push(el('wbr'));
    }
  });
  flush();
  if (mark) nodes.push(el('mark', {}, ...mark));
  return nodes;
}

// The end of the stem and the extension go in one unbreakable piece, so the extension
// never starts a line on its own nor splits.
function render(target, stem, extension) {
  let glued = stem.length;
  while (glued > 0 && stem.length - glued < MAX_GLUED_STEM && !breaksAfter(stem, glued - 1)) glued -= 1;
  const head = stem.slice(0, glued);
  const end = el('span', { class: 'name-end' }, ...runNodes(stem.slice(glued)));
  if (extension.length) end.append(el('span', { class: 'name-ext' }, ...runNodes(extension)));
  target.replaceChildren(...runNodes(head, (i) => breaksAfter(head, i)), end);
}

// Keeps `kept` characters of the stem, about half from its start and half from its end.
function shortened(stem, kept) {
  const front = Math.ceil(kept / 2);
  return [...stem.slice(0, front), { text: ELLIPSIS, hit: false }, ...stem.slice(stem.length - (kept - front))];
}

// runs: the name as plain and matched runs, in order.
export function nameElement(name, runs) {
  const node = el('span', { class: 'card-name', title: name });
  const model = nameModel(name, runs);
  models.set(node, model);
  render(node, model.stem, model.extension);
  return node;
}

// A name element is clamped by its style; its content runs beyond that when it needs more lines.
const overflows = (node) => node.scrollHeight > node.clientHeight + 1;

// A cut of the stem is looked for this close to its first guess before searching wider.
const GUESS_WINDOW = 4;

// How many characters of the stem fit, tried in a hidden copy of the name: the copy sits in a
// box of fixed size, so each try lays out that box alone and not the whole grid.
function keptLength(probe, { stem, extension }) {
  const fits = (kept) => {
    render(probe, kept === stem.length ? stem : shortened(stem, kept), extension);
    return !overflows(probe);
  };
  if (fits(stem.length)) return stem.length;
  // The longest middle cut that fits (a shorter stem never takes more lines), looked for
  // first around the share of the whole name that the lines hold.
  let low = 0;
  let high = Math.max(0, stem.length - 1);
  const guess = Math.min(high, Math.floor((stem.length * probe.clientHeight) / probe.scrollHeight));
  if (fits(guess)) {
    low = guess;
    if (guess + GUESS_WINDOW <= high) {
      if (fits(guess + GUESS_WINDOW)) low = guess + GUESS_WINDOW;
      else high = guess + GUESS_WINDOW - 1;
    }
  } else {
    high = Math.max(low, guess - 1);
    if (guess - GUESS_WINDOW >= low) {
      if (fits(guess - GUESS_WINDOW)) low = guess - GUESS_WINDOW;
      else high = guess - GUESS_WINDOW - 1;
    }
  }
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

const shortenedNodes = new WeakSet();
const fittedWidths = new WeakMap();

// Shortens the names in container that need more than their lines, and gives back the
// full text of those that fit again. All measuring comes before any name changes, so a
// page of names that fit costs one layout, and one that does not, one more.
export function fitNames(container) {
  if (!container.clientWidth) return; // hidden: nothing to measure until it shows again
  fittedWidths.set(container, container.clientWidth);
  const todo = [...container.querySelectorAll('.card-name')]
    .filter((node) => models.has(node) && (shortenedNodes.has(node) || overflows(node)))
    .map((node) => ({ node, model: models.get(node), width: node.getBoundingClientRect().width }));
  if (!todo.length) return;
  const probe = el('span', { class: 'card-name' });
  const box = el('div', { class: 'name-probe', 'aria-hidden': 'true' }, probe);
  document.body.append(box);
  for (const item of todo) {
    box.style.width = `${item.width}px`;
    item.kept = keptLength(probe, item.model);
  }
  box.remove();
  for (const { node, model, kept } of todo) {
    const whole = kept === model.stem.length;
    render(node, whole ? model.stem : shortened(model.stem, kept), model.extension);
    if (whole) shortenedNodes.delete(node);
    else shortenedNodes.add(node);
  }
}

// Fits the names again whenever the container's width changes (window, scroll bar, font).
export function refitNamesOnResize(container) {
  let pending = 0;
  const observer = new ResizeObserver(() => {
    if (pending || container.clientWidth === fittedWidths.get(container)) return;
    // Outside the observer's callback, so the heights it changes do not notify it again.
    pending = requestAnimationFrame(() => {
      pending = 0;
      fitNames(container);
    });
  });
  observer.observe(container);
}
