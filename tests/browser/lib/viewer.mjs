// What the viewer's tests share: a library with large and small, wide and tall pictures and
// real camera files beside the usual one, the two screens, and steps in the viewer.
import { readFileSync } from 'node:fs';
import { gradient_png, noise_png } from './images.mjs';
import { usual_entries } from './library.mjs';

const EXIF_DATA = new URL('../../data/exif/', import.meta.url);

export const SCREENS = [
  { name: 'desktop 1440x900', touch: false, options: { viewport: { width: 1440, height: 900 } } },
  { name: 'phone 390x844', touch: true, options: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } },
];

// A camera file whose EXIF pointer leads back to IFD0 and whose entry count runs past the block.
function damaged_exif_jpeg() {
  const bytes = Buffer.from(readFileSync(new URL('flower.jpg', EXIF_DATA)));
  const tiff = bytes.indexOf('Exif\0\0', 0, 'latin1') + 6;
  bytes.writeUInt16LE(0xffff, tiff + 8);
  for (let at = tiff + 10; at < tiff + 10 + 12 * 12; at += 12) {
    if (bytes.readUInt16LE(at) === 0x8769) bytes.writeUInt32LE(8, at + 8);
  }
  return bytes;
}

// Newest first: the order of the listing. The usual library follows these.
export function viewer_entries() {
  return [
    { rel: '相机/flower.jpg', bytes: readFileSync(new URL('flower.jpg', EXIF_DATA)) },
    { rel: '相机/damaged.jpg', bytes: damaged_exif_jpeg() },
    { rel: '大图/wide.png', bytes: gradient_png(2400, 1600, [40, 90, 160], [240, 200, 120]) },
    { rel: '大图/tall.png', bytes: gradient_png(1000, 1600, [160, 60, 90], [120, 220, 200]) },
    ...[1, 2, 3, 4, 5].map((n) => ({ rel: `噪点/noise-${n}.png`, bytes: noise_png(620, 620, n) })),
    ...usual_entries(),
    { rel: '坏图/broken.png', bytes: Buffer.from('no picture in here') },
  ];
}

export const by_name = (records, filename) => records.findIndex((r) => r.filename === filename);

// Opens the viewer on the card of the given index and waits for its original.
export async function open_card(page, index, { sharp = true, touch = false } = {}) {
  const card = page.locator('.card-link').nth(index);
  if (touch) await card.tap();
  else await card.click();
  await page.locator('#viewer[open]').waitFor();
  if (sharp) await wait_sharp(page);
}

export async function wait_sharp(page) {
  await page.locator('#viewer-image.is-sharp').waitFor();
}

export async function frame_box(page) {
  return page.locator('#viewer-frame').boundingBox();
}

export async function viewer_title(page) {
  return page.locator('#viewer-title').textContent();
}

// The title may be out of sight (in the phone's closed details sheet): its text is waited on.
export async function wait_title(page, filename) {
  await page.waitForFunction((name) => document.getElementById('viewer-title').textContent === name, filename);
}

export async function wait_no_photo(page) {
  await page.waitForFunction(() => !new URLSearchParams(location.search).has('photo'));
  await page.locator('#viewer').waitFor({ state: 'hidden' });
}
