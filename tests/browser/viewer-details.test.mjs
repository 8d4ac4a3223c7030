// The details people look for: the picture's pixel size, and for JPEG files the camera data
// read in the browser from the EXIF block among the file's first 128 KB (one Range request);
// a damaged block shows none of it and breaks nothing; the file's ctime says what it is.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { new_page, use_service } from './lib/fixture.mjs';
import { SCREENS, by_name, open_card, viewer_entries } from './lib/viewer.mjs';

const fixture = use_service({}, { files: viewer_entries() });

// The details as term -> value once the pixel size and the camera data are in, read whether
// or not the phone's sheet is up.
async function details(page) {
  const rows = () => page.locator('#viewer-meta').evaluate((list) => {
    const terms = [...list.querySelectorAll('dt')].map((dt) => dt.textContent);
    const values = [...list.querySelectorAll('dd')].map((dd) => dd.textContent);
    return Object.fromEntries(terms.map((term, i) => [term, values[i]]));
  });
  await page.locator('#viewer-meta[aria-busy="false"]').waitFor({ state: 'attached' });
  await page.waitForFunction(() => {
    const term = [...document.querySelectorAll('#viewer-meta dt')].find((dt) => dt.textContent === '尺寸');
    return term && term.nextElementSibling.textContent !== '…';
  });
  return rows();
}

const CAMERA_TERMS = ['相机', '镜头', '快门', '光圈', '感光度', '焦距', '拍摄时间'];

for (const screen of SCREENS) {
  describe(`details, ${screen.name}`, () => {
    test('a camera file: pixel size and camera data, read from its first bytes', async () => {
      const { page, errors, close } = await new_page(fixture, screen.options);
      try {
        const ranges = [];
        page.on('request', (request) => {
          if (request.url().includes('/image/')) ranges.push([decodeURIComponent(request.url()).split('/').pop(), request.headers().range ?? null]);
        });
        await page.goto(`${fixture.base}/`);
        await page.locator('.card').first().waitFor();
        await open_card(page, by_name(fixture.records, 'flower.jpg'), { touch: screen.touch });
        const rows = await details(page);
        assert.equal(rows['尺寸'], '480 × 360 像素');
        assert.equal(rows['相机'], 'Canon PowerShot S40');
        assert.equal(rows['快门'], '1/500 秒');
        assert.equal(rows['光圈'], 'ƒ/4.9');
        assert.equal(rows['焦距'], '21.3 mm');
        assert.equal(rows['拍摄时间'], '2003-12-14 12:01:44');
        assert.equal('镜头' in rows || '感光度' in rows, false, 'what the file does not say is left out');
        assert.ok('状态变更时间' in rows && !('变更时间' in rows), 'the ctime is named for what it is');
        assert.deepEqual(ranges.filter(([name]) => name === 'flower.jpg').map(([, range]) => range).sort(),
          ['bytes=0-131071', null], 'the original, and its first 128 KB once');
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });

    test('a damaged EXIF block and a PNG file: the pixel size, no camera data, no error', async () => {
      const { page, errors, close } = await new_page(fixture, screen.options);
      try {
        const ranged = [];
        page.on('request', (request) => {
          if (request.headers().range) ranged.push(decodeURIComponent(request.url()).split('/').pop());
        });
        await page.goto(`${fixture.base}/`);
        await page.locator('.card').first().waitFor();
        await open_card(page, by_name(fixture.records, 'damaged.jpg'), { touch: screen.touch });
        let rows = await details(page);
        assert.equal(rows['尺寸'], '480 × 360 像素');
        assert.deepEqual(CAMERA_TERMS.filter((term) => term in rows), [], 'nothing of a damaged block');

        await page.keyboard.press('ArrowRight');
        await page.waitForFunction(() => document.getElementById('viewer-title').textContent === 'wide.png');
        await page.locator('#viewer-image.is-sharp').waitFor();
        rows = await details(page);
        assert.equal(rows['尺寸'], '2,400 × 1,600 像素（3.8 百万像素）');
        assert.deepEqual(CAMERA_TERMS.filter((term) => term in rows), []);
        assert.deepEqual(ranged, ['damaged.jpg'], 'only JPEG files are asked for their first bytes');
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  });
}
