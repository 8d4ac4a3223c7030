// The small picture library the browser tests search in: known names, folders, formats,
// sizes and modification times, so every expectation can be computed.
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gif, gradient_png, noise_png } from './images.mjs';

// Newest first is the listing order; each entry is one hour older than the one before.
const NEWEST = Date.UTC(2024, 5, 15, 12, 0, 0) / 1000;
const HOUR = 3600;

// Sky, sea, stone and dusk colours, so a page of thumbnails looks like a page of photos.
const SCENES = [
  [[74, 128, 196], [236, 214, 170]],
  [[34, 94, 120], [140, 200, 190]],
  [[120, 110, 100], [220, 210, 196]],
  [[200, 96, 70], [60, 40, 90]],
  [[60, 120, 70], [210, 220, 140]],
  [[30, 40, 70], [230, 140, 90]],
];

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
  // Camera pictures and screenshots as small PNGs, whatever their names say: the service
  // picks the decoder by the content, and the browser shows the picture by it too.
  if (kind === 'photo' || kind === 'portrait' || kind === 'screen') {
    const [from, to] = SCENES[index % SCENES.length];
    const [w, h] = { photo: [120, 80], portrait: [80, 120], screen: [72, 144] }[kind];
    return gradient_png(w, h, from, to);
  }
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

// A library laid out as people keep theirs: Photos/<trip>/DayNN/IMG_NNNN.jpg, a trip's own
// pictures beside its days, screenshots, animations, CJK and very long names. Newest first.
export const PHOTO_TRIPS = [
  { name: 'Dolomites 2023', days: 5, cover: true },
  { name: '京都 2024', days: 4 },
  { name: 'Iceland Ring Road 2022', days: 4 },
  { name: 'Sommerferien 2019 an der Nordsee mit der ganzen Familie und den Großeltern in Sankt Peter-Ording', days: 3 },
  { name: '北海道 冬の旅 2021', days: 3 },
  { name: 'Lisbon weekend', days: 2 },
];
const PER_DAY = 6;

export function photo_library_entries() {
  const list = [];
  let shot = 2301;
  for (const trip of PHOTO_TRIPS) {
    if (trip.cover) list.push({ rel: `Photos/${trip.name}/cover.jpg`, kind: 'photo' });
    for (let day = 1; day <= trip.days; day += 1) {
      const folder = `Photos/${trip.name}/Day${String(day).padStart(2, '0')}`;
      for (let i = 0; i < PER_DAY; i += 1) {
        shot += 1;
        const kind = i % 4 === 3 ? 'portrait' : 'photo';
        const name = trip.name.startsWith('京都') && i === 0 ? `伏见稻荷 千本鸟居 IMG_${shot}.jpg` : `IMG_${shot}.jpg`;
        list.push({ rel: `${folder}/${name}`, kind });
      }
    }
  }
  list.push({ rel: 'Photos/Lisbon weekend/Day02/PXL_20230714_101522839.PORTRAIT.ORIGINAL-edited-final-version-for-print.jpg', kind: 'portrait' });
  for (let i = 1; i <= 6; i += 1) {
    list.push({ rel: `Screenshots/Screenshot 2024-05-0${i} at 10.2${i}.13.png`, kind: 'screen' });
  }
  list.push({ rel: 'Animations/loading-spinner.gif', kind: 'gif' }, { rel: 'Animations/猫のあくび.gif', kind: 'gif' });
  list.push({ rel: 'wallpaper.png', kind: 'photo' }); // directly in the scan directory
  return list;
}
