// The viewer's screen: on a phone a wide photo takes the whole width and a tall one most of
// the height, the close control sits in a top corner and the details come up in a sheet when
// asked for; on a desktop the details stand beside the picture. axe-core finds nothing serious
// with the viewer open, in the light and the dark scheme; screenshots of each are kept.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { new_page, use_service } from './lib/fixture.mjs';
import { SCREENS, by_name, frame_box, open_card, viewer_entries } from './lib/viewer.mjs';

const fixture = use_service({}, { files: viewer_entries() });
const [DESKTOP, PHONE] = SCREENS;
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// Beside the build's other output, for people to look at.
const SHOTS = process.env.QL_SCREENSHOTS || fileURLToPath(new URL('../../build/browser-screenshots/', import.meta.url));

async function open_viewer(screen, filename, extra = {}) {
  const session = await new_page(fixture, { ...screen.options, ...extra });
  await session.page.goto(`${fixture.base}/`);
  await session.page.locator('.card').first().waitFor();
  await open_card(session.page, by_name(fixture.records, filename), { touch: screen.touch });
  return session;
}

async function box_of(page, selector) {
  return page.locator(selector).boundingBox();
}

describe('the phone\'s viewer', () => {
  test('a wide photo takes the width, a tall one most of the height; close in a top corner; details on demand', async () => {
    const { page, close } = await open_viewer(PHONE, 'wide.png');
    try {
      const { width, height } = PHONE.options.viewport;
      assert.equal(Math.round((await frame_box(page)).width), width);
      const closer = await box_of(page, '#viewer-close');
      assert.ok(closer.y <= 12 && closer.x + closer.width >= width - 12, `close control at ${JSON.stringify(closer)}`);
      assert.ok(closer.width >= 44 && closer.height >= 44, 'a close control a finger can hit');

      assert.equal(await page.locator('#viewer-info').isVisible(), false, 'details wait to be asked for');
      await page.locator('#viewer-details-toggle').tap();
      await page.waitForFunction(() => getComputedStyle(document.getElementById('viewer-info')).transform === 'none');
      const sheet = await box_of(page, '#viewer-info');
      assert.ok(Math.abs(sheet.y + sheet.height - height) <= 1 && sheet.height <= height * 0.75, `a sheet from the bottom: ${JSON.stringify(sheet)}`);
      assert.equal(await page.getAttribute('#viewer-details-toggle', 'aria-expanded'), 'true');
      await page.locator('#viewer-details-close').tap();
      await page.locator('#viewer-info').waitFor({ state: 'hidden' });

      // With the sheet up, a touch on the picture puts it away and does nothing else.
      await page.locator('#viewer-details-toggle').tap();
      await page.locator('#viewer-info').waitFor();
      await page.touchscreen.tap(width / 2, 80);
      await page.locator('#viewer-info').waitFor({ state: 'hidden' });
      assert.equal(await page.locator('#viewer-title').textContent(), 'wide.png');

      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.getElementById('viewer-title').textContent === 'tall.png');
      await page.locator('#viewer-image.is-sharp').waitFor();
      const tall = await frame_box(page);
      assert.ok(tall.height >= 0.6 * height, `a tall photo ${tall.height} px high of ${height}`);
    } finally {
      await close();
    }
  });
});

describe('the desktop\'s viewer', () => {
  test('the picture fills the stage, the details stand beside it, close in the top corner', async () => {
    const { page, close } = await open_viewer(DESKTOP, 'tall.png');
    try {
      const { width } = DESKTOP.options.viewport;
      const stage = await box_of(page, '#viewer-stage');
      const picture = await frame_box(page);
      assert.ok(Math.abs(picture.height - (stage.height - 112)) <= 1, `the tall picture takes the stage's height: ${picture.height}`);
      assert.equal(await page.locator('#viewer-info').isVisible(), true);
      assert.equal(await page.locator('#viewer-details-toggle').isVisible(), false);
      const closer = await box_of(page, '#viewer-close');
      assert.ok(closer.y <= 12 && closer.x + closer.width >= width - 12, `close control at ${JSON.stringify(closer)}`);
    } finally {
      await close();
    }
  });
});

describe('accessibility and screenshots of the open viewer', () => {
  for (const screen of SCREENS) {
    for (const scheme of ['light', 'dark']) {
      test(`${screen.name}, ${scheme}`, async (t) => {
        const { page, errors, close } = await open_viewer(screen, 'flower.jpg', { colorScheme: scheme, locale: 'zh-CN' });
        try {
          await page.locator('#viewer-meta[aria-busy="false"]').waitFor({ state: 'attached' });
          await page.addScriptTag({ path: AXE });
          const serious = async (what) => {
            const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
            const found = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
            assert.deepEqual(found.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], what);
          };
          await serious('viewer open');
          const name = `viewer-${screen.touch ? 'phone' : 'desktop'}-${scheme}`;
          mkdirSync(SHOTS, { recursive: true });
          await page.screenshot({ path: join(SHOTS, `${name}.png`) });
          if (screen.touch) {
            await page.locator('#viewer-details-toggle').tap();
            await page.waitForFunction(() => getComputedStyle(document.getElementById('viewer-info')).transform === 'none');
            await serious('details sheet up');
            await page.screenshot({ path: join(SHOTS, `${name}-details.png`) });
          }
          t.diagnostic(`screenshots in ${SHOTS}`);
          assert.deepEqual(errors, []);
        } finally {
          await close();
        }
      });
    }
  }
});
