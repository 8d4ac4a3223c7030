// The small picture library the browser tests search in: known names, folders, formats,
// sizes and modification times, so every expectation can be computed.
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gif, gradient_png, noise_png } from './images.mjs';

// Newest first is the listing order; each entry is one hour older than the one before.
const NEWEST = Date.UTC(2024, 5, 15, 12, 0, 0) / 1000;
const HOUR = 3600;

const PALETTES = [
  [[233, 120, 90], [250, 210, 120]],
  [[70, 130, 200], [160, 220, 240]],
  [[60, 150, 110], [200, 230, 150]],
  [[140, 90, 180], [240, 170, 200]],
];

export function usual_entries() {
  const list = [
    { rel: '旅行/海边日落.png', kind: 'png' },
    { rel: '旅行/海边 早晨.png', kind: 'png' },
    { rel: '旅行/山顶云海.gif', kind: 'gif' },
    { rel: '家庭/生日蛋糕.png', kind: 'png' },
    { rel: '家庭/Birthday_CAT.png', kind: 'png' },
    { rel: '大图/全景.png', kind: 'big' },
  ];
  for (let i = 1; i <= 20; i += 1) list.push({ rel: `宠物/cat-${String(i).padStart(2, '0')}.png`, kind: 'png' });
  list.push({ rel: '文档/图标.gif', kind: 'gif' });
  return list;
}

function content(kind, index) {
  if (kind === 'big') return noise_png(620, 620, 7); // a little over 1 MB
  if (kind === 'gif') {
    const palette = [[40, 60, 90], [90, 140, 200], [230, 240, 250], [250, 200, 90]];
    return gif(48, 32, palette, (x, y) => (y < 12 ? 2 : y < 22 ? 1 : x % 8 < 4 ? 0 : 3));
  }
  const [from, to] = PALETTES[index % PALETTES.length];
  return gradient_png(96, 72, from, to);
}

// Writes the library under root and returns its records, newest first. files: entries
// ({ rel, kind } or { rel, bytes }) in place of the usual library.
export function make_library(root, files = usual_entries()) {
  return files.map((entry, index) => {
    const path = join(root, entry.rel);
    mkdirSync(join(path, '..'), { recursive: true });
    const bytes = entry.bytes ?? content(entry.kind, index);
    writeFileSync(path, bytes);
    const mtime = NEWEST - index * HOUR;
    utimesSync(path, mtime, mtime);
    const filename = entry.rel.split('/').pop();
    return { rel: entry.rel, filename, size: bytes.length, format: filename.split('.').pop(), mtime };
  });
}
