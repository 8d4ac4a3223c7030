// At once, then sharp: over a slow link the viewer shows the card's thumbnail, already in the
// page, scaled to the picture's box, with a quiet sign of progress for a large file, and
// swaps in the original once it is decoded, in the same box. The neighbours' originals are
// fetched ahead at low priority, two at most, and let go when no longer wanted.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { new_page, use_service } from './lib/fixture.mjs';
import { SCREENS, by_name, frame_box, open_card, viewer_entries, wait_sharp, wait_title } from './lib/viewer.mjs';

const fixture = use_service({}, { files: viewer_entries() });
const PHONE = SCREENS[1];

// The phone link the viewer is measured on: 9 Mbit/s down and up, 70 ms each way.
const SLOW_LINK = { offline: false, latency: 70, downloadThroughput: 9e6 / 8, uploadThroughput: 9e6 / 8 };

async function open_grid(screen) {
  const session = await new_page(fixture, screen.options);
  const { page } = session;
  await page.goto(`${fixture.base}/`);
  await page.locator('.card').first().waitFor();
  // Every card's thumbnail in: the one clicked is in the page, as a person's would be.
  await page.waitForFunction(() => [...document.querySelectorAll('.card img')].slice(0, 12).every((img) => img.complete));
  const cdp = await session.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', SLOW_LINK);
  return { ...session, cdp };
}

// Waits, a bounded time, for what the DevTools events report.
async function until(condition, what, timeout_ms = 15_000) {
  const deadline = Date.now() + timeout_ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`not within ${timeout_ms} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const image_path = (record) => `/image/0/${record.rel.split('/').map(encodeURIComponent).join('/')}`;

for (const screen of SCREENS) {
  describe(`the picture over a slow link, ${screen.name}`, () => {
    test('the thumbnail at once, scaled to the box; the original once decoded, in the same box', async () => {
      const { page, cdp, errors, close } = await open_grid(screen);
      try {
        const index = by_name(fixture.records, 'noise-1.png');
        const record = fixture.records[index];
        // The original is held back until the preview has been looked at. (The protocol's own
        // interception, for this URL only: Playwright's routing would turn the cache off.)
        const paused = [];
        cdp.on('Fetch.requestPaused', ({ requestId }) => paused.push(requestId));
        await cdp.send('Fetch.enable', { patterns: [{ urlPattern: `*${image_path(record)}` }] });
        const release = async () => {
          await until(() => paused.length > 0, 'the original requested');
          for (const requestId of paused) await cdp.send('Fetch.continueRequest', { requestId });
        };
        const thumbs_fetched = [];
        page.on('request', (request) => {
          if (new URL(request.url()).pathname === image_path(record).replace('/image/', '/thumb/')) thumbs_fetched.push(request.url());
        });

        await open_card(page, index, { touch: screen.touch, sharp: false });
        const first = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
          const preview = document.getElementById('viewer-preview');
          const frame = document.getElementById('viewer-frame').getBoundingClientRect();
          resolve({
            shown: !preview.hidden && preview.complete && preview.naturalWidth > 0,
            sharp: document.getElementById('viewer-image').classList.contains('is-sharp'),
            width: frame.width,
            height: frame.height,
          });
        })));
        assert.equal(first.shown, true, 'the thumbnail shows at once');
        assert.equal(first.sharp, false, 'the original is not in yet');
        const box = await page.locator('#viewer-stage').boundingBox();
        const expected = screen.touch ? Math.min(box.width, box.height) : Math.min(box.width - 144, box.height - 112);
        assert.ok(Math.abs(first.width - expected) <= 1 && Math.abs(first.height - expected) <= 1,
          `the square thumbnail fills the picture's box: ${first.width}x${first.height}, not ${expected}`);
        assert.deepEqual(thumbs_fetched, [], 'the thumbnail came from the page, not over the link');

        await page.locator('#viewer-progress', { hasText: '正在载入原图' }).waitFor();
        await release();
        await wait_sharp(page);
        assert.equal(await page.locator('#viewer-preview').isHidden(), true);
        assert.equal(await page.locator('#viewer-progress').isHidden(), true);
        const sharp = await frame_box(page);
        assert.ok(Math.abs(sharp.width - first.width) <= 1 && Math.abs(sharp.height - first.height) <= 1, 'the swap keeps the box');
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  });
}

test(`an original that cannot be shown says so over its placeholder, ${PHONE.name}`, async () => {
  const { page, errors, close } = await new_page(fixture, PHONE.options);
  try {
    await page.goto(`${fixture.base}/?q=broken`);
    await page.locator('.card').first().waitFor();
    await open_card(page, 0, { touch: true, sharp: false });
    await page.locator('#viewer-progress', { hasText: '原图无法显示' }).waitFor();
    assert.equal(await page.locator('#viewer-preview').isVisible(), true, 'the placeholder stays');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// What is fetched ahead does not depend on the screen: the phone's case, whose link is slow,
// serves both.
test(`neighbours are fetched ahead at low priority, two at most, and let go when no longer wanted, ${PHONE.name}`, async () => {
  const { page, cdp, close } = await open_grid(PHONE);
  try {
    const requests = new Map(); // request id -> { name, priority, state }
    let most_at_once = 0;
    const in_flight = () => [...requests.values()].filter((r) => r.state === 'loading').length;
    cdp.on('Network.requestWillBeSent', ({ requestId, request }) => {
      const path = decodeURIComponent(new URL(request.url).pathname);
      if (!path.startsWith('/image/') || request.headers.Range) return;
      requests.set(requestId, { name: path.split('/').pop(), priority: request.initialPriority, state: 'loading' });
      most_at_once = Math.max(most_at_once, in_flight());
    });
    cdp.on('Network.resourceChangedPriority', ({ requestId, newPriority }) => {
      if (requests.has(requestId)) requests.get(requestId).priority = newPriority;
    });
    cdp.on('Network.loadingFinished', ({ requestId }) => {
      if (requests.has(requestId)) requests.get(requestId).state = 'done';
    });
    cdp.on('Network.loadingFailed', ({ requestId, canceled }) => {
      if (requests.has(requestId)) requests.get(requestId).state = canceled ? 'cancelled' : 'failed';
    });
    const of = (name) => [...requests.values()].filter((r) => r.name === name);
    const names = fixture.records.map((r) => r.filename);
    const index = by_name(fixture.records, 'noise-3.png');
    const [before, after, next_after] = [names[index - 1], names[index + 1], names[index + 2]];

    await open_card(page, index, { touch: true });
    await until(() => of(before).length > 0 && of(after).length > 0, 'both neighbours fetched ahead');
    for (const name of [before, after]) {
      assert.equal(of(name).length, 1, `${name} fetched ahead once`);
      assert.match(of(name)[0].priority, /^(VeryLow|Low)$/, `${name} at low priority`);
    }

    // One step on: the picture before is no neighbour now; the one after is shown.
    await page.click('#viewer-next');
    await wait_title(page, after);
    await until(() => of(before)[0].state !== 'loading', `${before} no longer loading`);
    assert.equal(of(before)[0].state, 'cancelled', 'the picture no longer wanted is let go');
    await wait_sharp(page);
    assert.equal(of(after).length, 1, 'the picture fetched ahead is the one shown, not fetched again');
    await until(() => of(next_after).length > 0, 'the new neighbour fetched ahead');
    assert.equal(of(next_after).length, 1);

    await page.keyboard.press('Escape');
    await until(() => in_flight() === 0, 'nothing in flight once the viewer is closed');
    assert.ok(most_at_once <= 3, `the picture and two ahead at most, not ${most_at_once}`);
  } finally {
    await close();
  }
});
