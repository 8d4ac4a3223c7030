// Where the query occurs in a name: the plain and matched runs of the text, for marking.
import { el } from './dom.js';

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
export function highlightRuns(text, query) {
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

// The text as nodes, each matched run in a <mark>.
export function highlighted(text, query) {
  return highlightRuns(text, query).map((run) => (run.hit ? el('mark', {}, run.text) : run.text));
}
