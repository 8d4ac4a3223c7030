// Touch and zoom: on a touch screen a horizontal swipe steps and a swipe down closes, a double
// tap and a pinch zoom, a drag pans the zoomed picture; with a mouse, a double click, ctrl and
// the wheel (the wheel alone once zoomed) and the keys + − 0 zoom, a drag pans once zoomed
// and steps when not. Stepping resets the zoom.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { new_page, search_params, use_service } from './lib/fixture.mjs';
import { input_for } from './lib/input.mjs';
import { SCREENS, by_name, frame_box, open_card, viewer_entries, wait_no_photo, wait_sharp, wait_title } from './lib/viewer.mjs';

const fixture = use_service({}, { files: viewer_entries() });
const [DESKTOP, PHONE] = SCREENS;
const WIDE = { name: 'wide.png', width: 2400 };

const near = (actual, expected, what, slack = 2) => assert.ok(Math.abs(actual - expected) <= slack, `${what}: ${actual} is not ${expected}`);
const centre = (box) => [box.x + box.width / 2, box.y + box.height / 2];

async function open_wide(screen) {
  const session = await new_page(fixture, screen.options);
  await session.page.goto(`${fixture.base}/`);
  await session.page.locator('.card').first().waitFor();
  const index = by_name(fixture.records, WIDE.name);
  await open_card(session.page, index, { touch: screen.touch });
  return { ...session, index, input: await input_for(session.page) };
}

async function stage_centre(page) {
  return centre(await page.locator('#viewer-stage').boundingBox());
}

test(`touch, ${PHONE.name}: swipes step and close, a double tap and a pinch zoom, a drag pans`, async () => {
  const { page, errors, input, index, close } = await open_wide(PHONE);
  try {
    const names = fixture.records.map((r) => r.filename);
    const [x, y] = await stage_centre(page);
    const fitted = await frame_box(page);
    near(fitted.width, 390, 'a wide picture takes the phone\'s width');
    assert.equal(await page.locator('#viewer-stage').evaluate((s) => getComputedStyle(s).touchAction), 'none', 'the browser\'s own gestures stay off the picture');

    await input.swipe([x + 120, y], [x - 120, y]);
    await wait_title(page, names[index + 1]);
    await input.swipe([x - 120, y], [x + 120, y]);
    await wait_title(page, names[index]);
    await wait_sharp(page);
    assert.equal(search_params(page).get('photo'), `0/${fixture.records[index].rel}`);

    // The double tap shows the picture's own pixels: one to each of the screen's.
    await input.double_tap([x, y]);
    await page.waitForFunction(() => !document.querySelector('#viewer-frame.is-settling'));
    near((await frame_box(page)).width, WIDE.width / 2, 'zoomed to its own pixels');
    const before = await frame_box(page);
    await input.swipe([x, y], [x + 100, y + 60]);
    const after = await frame_box(page);
    near(after.x - before.x, 100, 'a drag pans across');
    near(after.y, before.y, 'not down: the zoomed picture still fits the screen\'s height, and stays centred');
    assert.equal(await page.locator('#viewer-title').textContent(), names[index], 'a drag in a zoomed picture does not step');

    await input.double_tap([x, y]);
    await page.waitForFunction(() => !document.querySelector('#viewer-frame.is-settling'));
    near((await frame_box(page)).width, fitted.width, 'a second double tap fits it again');

    await input.pinch([x, y], 100, 300);
    near((await frame_box(page)).width, fitted.width * 3, 'a pinch to three times the spread', 4);
    await page.click('#viewer-next');
    await wait_title(page, names[index + 1]);
    assert.match(await page.locator('#viewer-frame').evaluate((f) => f.style.transform), /scale\(1\)/, 'stepping resets the zoom');

    await input.swipe([x, y - 100], [x, y + 150]);
    await wait_no_photo(page);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test(`mouse and keys, ${DESKTOP.name}: double click, wheel and keys zoom, a drag pans or steps`, async () => {
  const { page, errors, input, index, close } = await open_wide(DESKTOP);
  try {
    const names = fixture.records.map((r) => r.filename);
    const at = await stage_centre(page);
    const width = async () => {
      await page.waitForFunction(() => !document.querySelector('#viewer-frame.is-settling'));
      return (await frame_box(page)).width;
    };
    const fitted = await width();
    near(fitted, 956, 'fitted inside the stage');

    await input.wheel(at, -300);
    near(await width(), fitted, 'the wheel alone does not zoom a fitted picture');
    await input.double_click(at);
    near(await width(), WIDE.width, 'a double click shows its own pixels');
    const before = await frame_box(page);
    await input.drag(at, [at[0] - 200, at[1] - 100]);
    near((await frame_box(page)).x - before.x, -200, 'a drag pans');
    assert.equal(await page.locator('#viewer-title').textContent(), names[index]);

    await page.keyboard.press('0');
    near(await width(), fitted, '0 resets');
    await input.wheel(at, -300, { ctrl: true });
    near(await width(), fitted * Math.E, 'ctrl and the wheel zoom', 4);
    await input.wheel(at, 300);
    near(await width(), fitted, 'then the wheel alone zooms back');

    for (let i = 0; i < 12; i += 1) await page.keyboard.press('+');
    near(await width(), 4 * WIDE.width, 'at most four screen pixels to one of its own', 4);
    await page.keyboard.press('-');
    near(await width(), (4 * WIDE.width) / 1.5, '− zooms out', 4);
    assert.equal(await page.locator('#viewer-zoom-reset').isVisible(), true, 'a zoomed picture offers its reset');

    await page.keyboard.press('ArrowRight');
    await wait_title(page, names[index + 1]);
    assert.match(await page.locator('#viewer-frame').evaluate((f) => f.style.transform), /scale\(1\)/, 'stepping resets the zoom');
    assert.equal(await page.locator('#viewer-zoom-reset').isVisible(), false);

    await input.drag(at, [at[0] + 300, at[1]]);
    await wait_title(page, names[index]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
