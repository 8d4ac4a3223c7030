// Browsing a library laid out as people keep it: folders to follow, a list that runs on,
// the tab's title, reversed dates, tile choices, choosing several cards and downloading them.
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { new_page, search_params, use_service } from './lib/fixture.mjs';
import { photo_library_entries } from './lib/library.mjs';

const fixture = use_service({}, { files: photo_library_entries() });
const PAGE_SIZE = 20;

const DESKTOP = { name: 'desktop', viewport: { width: 1440, height: 900 } };
const PHONE = { name: 'phone', viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
const SCREENS = [DESKTOP, PHONE];

const SCREENSHOTS = process.env.QL_SCREENSHOT_DIR
  || fileURLToPath(new URL('../../build/browser-screenshots', import.meta.url));
const AXE_SOURCE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const names = () => fixture.records.map((r) => r.filename);
const records_in = (folder) => fixture.records.filter((r) => r.rel.split('/').slice(-2, -1)[0] === folder);

async function open(screen, path = '/', options = {}) {
  const { name, ...context_options } = screen;
  const session = await new_page(fixture, { ...context_options, ...options });
  await session.page.goto(`${fixture.base}${path}`);
  await session.page.locator('#results[aria-busy="false"]').waitFor({ state: 'attached' });
  return session;
}

// Presses like a finger on touch screens and clicks elsewhere.
const press = (screen, locator) => (screen.hasTouch ? locator.tap() : locator.click());

async function card_folders(page) {
  return page.locator('.card .card-folder').evaluateAll((lines) => lines.map((line) => [...line.querySelectorAll('.folder-link')].map((a) => a.textContent)));
}

async function scroll_to_end(page) {
  await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight }));
}

const card_count = (page) => page.locator('.card').count();
// Names as the cards give them to assistive technology: whole, where the card may shorten them.
const full_names = (page) => page.locator('.card-link').evaluateAll((links) => links.map((a) => a.getAttribute('aria-label')));

// Scrolls to the end until the list holds every card of the search, one page at a time.
async function scroll_through(page, total) {
  for (let round = 0; round <= Math.ceil(total / PAGE_SIZE); round += 1) {
    const before = await card_count(page);
    if (before >= total) return;
    await scroll_to_end(page);
    await page.waitForFunction((n) => document.querySelectorAll('.card').length > n, before);
  }
  throw new Error('the list stopped growing');
}

describe('folders you can follow', () => {
  for (const screen of SCREENS) {
    test(`${screen.name}: a card shows its last two folders, each a link that searches that folder`, async () => {
      const { page, errors, close } = await open(screen, '/?q=Day03');
      try {
        const day03 = fixture.records.filter((r) => r.rel.includes('/Day03/'));
        await page.locator('#summary', { hasText: `找到 ${day03.length} 张` }).waitFor();
        const folders = await card_folders(page);
        assert.ok(folders.length >= PAGE_SIZE);
        for (const [i, pair] of folders.entries()) {
          const trip = day03[i].rel.split('/')[1];
          assert.deepEqual(pair, [trip, 'Day03'], `card ${i}`);
        }
        const marks = await page.locator('.card-folder mark').allInnerTexts();
        assert.equal(marks.length, folders.length, 'the matched folder name stays marked');
        assert.ok(marks.every((m) => m === 'Day03'));
        // The whole path in the tooltip, which a phone never shows but a mouse does.
        assert.equal(await page.locator('.card-folder').first().getAttribute('title'), 'library › Photos › Dolomites 2023 › Day03');

        await press(screen, page.locator('.card').first().locator('.folder-link', { hasText: 'Dolomites 2023' }));
        await page.locator('#summary', { hasText: '找到 1 张与“Dolomites 2023”' }).waitFor();
        assert.equal(search_params(page).get('q'), 'Dolomites 2023');
        assert.equal(await page.inputValue('#q'), 'Dolomites 2023');
        assert.deepEqual(await card_folders(page), [['Photos', 'Dolomites 2023']]);
        assert.deepEqual(await page.locator('.card-folder mark').allInnerTexts(), ['Dolomites 2023']);
        assert.equal(await page.locator('.card-name').innerText(), 'cover.jpg');

        await page.goBack();
        await page.locator('#summary', { hasText: `找到 ${day03.length} 张` }).waitFor();

        // A file directly in the scan directory lies in that directory, which is its folder.
        await page.fill('#q', 'wallpaper');
        await page.press('#q', 'Enter');
        await page.locator('#summary', { hasText: '找到 1 张' }).waitFor();
        assert.deepEqual(await card_folders(page), [['library']]);
        await press(screen, page.locator('.card .folder-link'));
        await page.locator('#summary', { hasText: '“library”' }).waitFor();
        assert.deepEqual(await full_names(page), ['wallpaper.png']);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });

    test(`${screen.name}: the viewer shows the whole path as links; one searches its folder`, async () => {
      const { page, close } = await open(screen, '/?q=%E4%BC%8F%E8%A7%81');
      try {
        await press(screen, page.locator('.card-link').first());
        await page.locator('#viewer[open]').waitFor();
        // On a phone the details are a sheet that opens on demand.
        const sheet = page.locator('#viewer-details-toggle');
        if (await sheet.isVisible()) await press(screen, sheet);
        const segments = page.locator('#viewer-meta .path-segments .folder-link');
        assert.deepEqual(await segments.allInnerTexts(), ['library', 'Photos', '京都 2024', 'Day01']);
        // A folder of folders holds no picture that the search could find by its name.
        await press(screen, segments.nth(2));
        await page.locator('#viewer').waitFor({ state: 'hidden' });
        await page.locator('#empty-box').waitFor();
        assert.equal(search_params(page).get('q'), '京都 2024');
        assert.match(await page.locator('#empty-text').innerText(), /“京都 2024”.*子文件夹/);

        await page.goBack();
        await page.locator('.card').first().waitFor();
        await press(screen, page.locator('.card-link').first());
        if (await sheet.isVisible()) await press(screen, sheet);
        await press(screen, page.locator('#viewer-meta .folder-link', { hasText: 'Day01' }));
        await page.locator('#viewer').waitFor({ state: 'hidden' });
        const day01 = fixture.records.filter((r) => r.rel.includes('/Day01/'));
        await page.locator('#summary', { hasText: `找到 ${day01.length} 张与“Day01”` }).waitFor();
      } finally {
        await close();
      }
    });
  }
});

describe('a list that runs on', () => {
  for (const screen of SCREENS) {
    test(`${screen.name}: nearing the end loads the next page below; the address keeps the first`, async () => {
      const { page, errors, close } = await open(screen);
      try {
        const total = fixture.records.length;
        const pages = Math.ceil(total / PAGE_SIZE);
        assert.ok(await card_count(page) >= PAGE_SIZE);
        await scroll_through(page, total);
        assert.deepEqual(await full_names(page), names());
        assert.equal(new URL(page.url()).search, '', 'the address names the first page shown');
        assert.equal(await page.locator('#pager [aria-current="page"]').innerText(), '1');
        const numbers = page.locator('#pager a.page:not([rel])');
        assert.ok(await numbers.count() >= 2);
        assert.equal(await page.locator('#pager .page.shown').count(), await numbers.count(), 'every page is shown');
        assert.equal(await page.locator('#pager a[rel="next"]').count(), 0, 'nothing lies past the last page');
        assert.match(await page.locator('#summary').innerText(), new RegExp(`第 1–${pages} / ${pages} 页`));
        assert.equal(await page.locator('#load-more').innerText(), `已显示全部 ${total} 张`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  test('on a slow link the next page is asked for once and shows that it is coming', async () => {
    const { page, context, close } = await open(PHONE);
    try {
      const asked = [];
      page.on('request', (request) => {
        if (request.url().includes('/api/search')) asked.push(new URL(request.url()).searchParams.get('page'));
      });
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      // A phone's link: about 9 Mbit/s down, 70 ms each way, and more on top to be seen.
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 600, downloadThroughput: 9e6 / 8, uploadThroughput: 2e6 / 8,
      });
      await scroll_to_end(page);
      await page.locator('#load-more[data-state="loading"]', { hasText: '正在加载更多' }).waitFor();
      await page.evaluate(() => window.scrollBy(0, -300));
      await scroll_to_end(page);
      await page.locator('.card-link[data-index="20"]').waitFor({ state: 'attached' });
      assert.deepEqual(asked, ['2'], 'one request for the next page, however often the end comes near');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    } finally {
      await close();
    }
  });

  test('a list may start on a later page; the pager and keys jump before and past what is shown', async () => {
    const { page, close } = await open(DESKTOP, '/?page=3');
    try {
      const all = names();
      assert.equal(await page.locator('.card .card-name').first().innerText(), all[2 * PAGE_SIZE]);
      await scroll_to_end(page);
      await page.locator(`.card-link[data-index="${PAGE_SIZE}"]`).waitFor({ state: 'attached' });
      await page.locator('#load-more[data-state="idle"]').waitFor({ state: 'attached' });
      const shown = (await page.locator('#pager .page.shown').allInnerTexts()).map(Number);
      const last = shown[shown.length - 1];
      assert.deepEqual(shown, Array.from({ length: last - 2 }, (_, i) => 3 + i), 'the pages shown are marked');
      assert.ok(last >= 4);
      assert.equal(search_params(page).get('page'), '3');
      assert.match(await page.locator('#summary').innerText(), new RegExp(`第 3–${last} /`));
      assert.equal(await page.locator('#pager [aria-current="page"]').innerText(), '3');
      assert.deepEqual(await full_names(page), all.slice(2 * PAGE_SIZE, last * PAGE_SIZE));

      await page.keyboard.press(']');
      await page.locator('#pager [aria-current="page"]', { hasText: String(last + 1) }).waitFor();
      assert.equal(search_params(page).get('page'), String(last + 1));
      assert.equal(await page.locator('.card .card-name').first().innerText(), all[last * PAGE_SIZE]);
      await page.keyboard.press('[');
      await page.locator('#pager [aria-current="page"]', { hasText: String(last) }).waitFor();
      await page.goBack();
      await page.locator('#pager [aria-current="page"]', { hasText: String(last + 1) }).waitFor();
      await page.goBack();
      await page.locator('#pager [aria-current="page"]', { hasText: '3' }).waitFor();
      await page.click('#pager a[rel="prev"]');
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      assert.equal(search_params(page).get('page'), '2');
    } finally {
      await close();
    }
  });

  for (const screen of SCREENS) {
    test(`${screen.name}: the tab names the search, so history entries read apart`, async () => {
      const { page, close } = await open(screen);
      try {
        const project = await page.locator('#project-name').innerText();
        assert.equal(await page.title(), project);
        await page.fill('#q', 'Day03');
        await page.press('#q', 'Enter');
        await page.locator('#summary', { hasText: '“Day03”' }).waitFor();
        assert.equal(await page.title(), `Day03 · ${project}`);
        await press(screen, page.locator('.card').first().locator('.folder-link').first());
        await page.locator('#summary', { hasText: '“Dolomites 2023”' }).waitFor();
        assert.equal(await page.title(), `Dolomites 2023 · ${project}`);
        await page.goBack();
        await page.locator('#summary', { hasText: '“Day03”' }).waitFor();
        assert.equal(await page.title(), `Day03 · ${project}`);
        await page.goBack();
        await page.locator('#summary', { hasText: /^共/ }).waitFor();
        assert.equal(await page.title(), project);
      } finally {
        await close();
      }
    });

    test(`${screen.name}: a reversed date range says so and offers to swap the dates`, async () => {
      const { page, close } = await open(screen, '/?date_start=2024-06-15&date_end=2024-06-01');
      try {
        await page.locator('#empty-box').waitFor();
        assert.equal(await page.locator('#empty-text').innerText(), '起始日期晚于结束日期，日期范围颠倒了');
        await press(screen, page.locator('#empty-action', { hasText: '对调日期' }));
        await page.locator('.card').first().waitFor();
        assert.equal(search_params(page).get('date_start'), '2024-06-01');
        assert.equal(search_params(page).get('date_end'), '2024-06-15');
        assert.equal(await page.inputValue('#date_start'), '2024-06-01');
      } finally {
        await close();
      }
    });
  }
});

async function columns(page) {
  return page.locator('.card').evaluateAll((cards) => new Set(cards.map((c) => c.getBoundingClientRect().left)).size);
}

describe('tiles', () => {
  const expected = { desktop: { s: [9, 11], m: [6, 8], l: [4, 5] }, phone: { s: [3, 3], m: [2, 2], l: [1, 1] } };
  for (const screen of SCREENS) {
    test(`${screen.name}: tile size and cropped or whole pictures, remembered by the browser`, async () => {
      const { page, close } = await open(screen);
      try {
        const [low, high] = expected[screen.name].m;
        const medium = await columns(page);
        assert.ok(medium >= low && medium <= high, `medium tiles: ${medium} columns`);
        for (const size of ['s', 'l']) {
          await press(screen, page.locator(`label:has(input[name="tile-size"][value="${size}"])`));
          const [min, max] = expected[screen.name][size];
          const count = await columns(page);
          assert.ok(count >= min && count <= max, `${size} tiles: ${count} columns`);
        }
        const fit = () => page.locator('.thumb img').first().evaluate((img) => getComputedStyle(img).objectFit);
        assert.equal(await fit(), 'cover');
        await press(screen, page.locator('label', { hasText: '完整' }));
        assert.equal(await fit(), 'contain');

        await page.reload();
        await page.locator('.card').first().waitFor();
        assert.equal(await fit(), 'contain', 'the choice outlives the page');
        assert.equal(await page.locator('input[name="tile-size"][value="l"]').isChecked(), true);
        const { name, ...options } = screen;
        const other = await fixture.browser.newContext(options);
        try {
          const fresh = await other.newPage();
          await fresh.goto(`${fixture.base}/`);
          await fresh.locator('.card').first().waitFor();
          assert.equal(await fresh.locator('input[name="tile-size"][value="m"]').isChecked(), true, 'another browser keeps its own');
        } finally {
          await other.close();
        }
      } finally {
        await close();
      }
    });
  }
});

const count_text = (page) => page.locator('#selection-count').innerText();

// Starts the downloads and gathers them as they come, in order.
async function download_all(page, expected) {
  const downloads = [];
  const done = new Promise((resolve) => {
    page.on('download', (download) => {
      downloads.push(download);
      if (downloads.length === expected) resolve();
    });
  });
  return { downloads, done };
}

describe('choosing several', () => {
  test('desktop: ctrl-click, shift-click and Escape; the chosen download one after another', async () => {
    const { page, close } = await open(DESKTOP, '/?q=Day02');
    try {
      const day02 = fixture.records.filter((r) => r.rel.includes('/Day02/'));
      const cards = page.locator('.card-link');
      await cards.nth(0).click({ modifiers: ['Control'] });
      await page.locator('#selection-bar').waitFor();
      assert.equal(await count_text(page), '已选 1 张');
      await cards.nth(2).click({ modifiers: ['Meta'] });
      await cards.nth(5).click({ modifiers: ['Shift'] });
      assert.equal(await count_text(page), '已选 5 张', 'the shift-click runs from the last card chosen');
      assert.equal(await page.locator('#viewer[open]').count(), 0, 'choosing never opens the viewer');
      await cards.nth(3).click();
      assert.equal(await count_text(page), '已选 4 张', 'in the mode a plain click toggles');
      assert.deepEqual(await page.locator('.card.is-selected .card-name').allInnerTexts(), [0, 2, 4, 5].map((i) => day02[i].filename));

      const { downloads, done } = await download_all(page, 4);
      await page.click('#download-selected');
      await done;
      assert.deepEqual(downloads.map((d) => d.suggestedFilename()), [0, 2, 4, 5].map((i) => day02[i].filename));
      assert.ok(downloads.every((d) => d.url().endsWith('?download=1')));
      assert.equal(statSync(await downloads[0].path()).size, day02[0].size, 'the file itself');
      await page.locator('#selection-count', { hasText: '已下载 4 张' }).waitFor();

      await page.keyboard.press('Escape');
      await page.locator('#selection-bar').waitFor({ state: 'hidden' });
      assert.equal(await page.locator('.card.is-selected').count(), 0);
      await cards.nth(1).click();
      await page.locator('#viewer[open]').waitFor();
    } finally {
      await close();
    }
  });

  test('desktop: the keyboard chooses with Space; the select button starts and ends the mode', async () => {
    const { page, close } = await open(DESKTOP);
    try {
      await page.locator('.card-link').first().focus();
      await page.keyboard.press('Space');
      assert.equal(await count_text(page), '已选 1 张');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'card-check', 'focus moves to the card\'s checkbox');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `选择 ${names()[1]}`);
      await page.keyboard.press('Space');
      assert.equal(await count_text(page), '已选 2 张');
      await page.click('#select-all');
      assert.equal(await count_text(page), `已选 ${await card_count(page)} 张`);
      await page.click('#select-done');
      assert.equal(await page.getAttribute('#select-toggle', 'aria-pressed'), 'false');
      assert.equal(await page.locator('.card-check:visible').count(), 0);

      await page.click('#select-toggle');
      assert.equal(await page.getAttribute('#select-toggle', 'aria-pressed'), 'true');
      assert.equal(await count_text(page), '点按图片以选择');
      await page.locator('.card-link').nth(4).click();
      assert.equal(await count_text(page), '已选 1 张');
      assert.equal(await page.locator('#viewer[open]').count(), 0);
    } finally {
      await close();
    }
  });

  test('phone: a long press starts choosing, taps add and remove, and the chosen download', async () => {
    const { page, context, close } = await open(PHONE, '/?q=Day05');
    try {
      const day05 = records_in('Day05');
      const cdp = await context.newCDPSession(page);
      const box = await page.locator('.card .thumb').first().boundingBox();
      const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
      await page.locator('#results.selecting').waitFor();
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      assert.equal(await count_text(page), '已选 1 张');
      assert.equal(await page.locator('#viewer[open]').count(), 0, 'the end of the long press opens nothing');

      await page.locator('.card .thumb').nth(1).tap();
      await page.locator('.card .thumb').nth(3).tap();
      assert.equal(await count_text(page), '已选 3 张');
      await page.locator('.card .thumb').nth(1).tap();
      assert.equal(await count_text(page), '已选 2 张');

      const { downloads, done } = await download_all(page, 2);
      await page.locator('#download-selected').tap();
      await done;
      assert.deepEqual(downloads.map((d) => d.suggestedFilename()), [day05[0].filename, day05[3].filename]);
      await page.locator('#select-done').tap();
      await page.locator('#selection-bar').waitFor({ state: 'hidden' });
    } finally {
      await close();
    }
  });
});

describe('accessibility and looks', () => {
  for (const screen of SCREENS) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${screen.name}, ${colorScheme}: axe finds nothing serious on the results with the new controls`, async () => {
        // Without motion, the screenshot shows where transitions end.
        const looks = { colorScheme, reducedMotion: 'reduce', deviceScaleFactor: screen.hasTouch ? 2 : 1 };
        const { page, close } = await open(screen, '/?q=Day03', looks);
        try {
          await page.locator('.card').first().waitFor();
          await press(screen, page.locator('#select-toggle'));
          await press(screen, page.locator('.card .thumb').nth(1));
          await press(screen, page.locator('.card .thumb').nth(2));
          await page.evaluate(() => document.fonts.ready);
          await page.locator('.card img').first().evaluate((img) => img.decode());
          mkdirSync(SCREENSHOTS, { recursive: true });
          await page.screenshot({ path: join(SCREENSHOTS, `library-${screen.name}-${colorScheme}.png`) });

          await page.addScriptTag({ path: AXE_SOURCE });
          const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
          const serious = result.violations
            .filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`);
          assert.deepEqual(serious, []);
        } finally {
          await close();
        }
      });
    }
  }
});
