// Searching, filtering, paging and viewing in a library open to everyone.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { card_names, new_page, search_params, use_service } from './lib/fixture.mjs';

const fixture = use_service();
const PAGE_SIZE = 20;

async function open_home(options) {
  const session = await new_page(fixture, options);
  await session.page.goto(`${fixture.base}/`);
  await session.page.locator('.card').first().waitFor();
  return session;
}

// Waits until the summary line reports the given total.
async function wait_total(page, total) {
  await page.locator('#summary', { hasText: new RegExp(`(共|找到) ${total} 张`) }).waitFor();
}

describe('search as one types', () => {
  test('results follow the typed text, with the match highlighted, and the address keeps it', async () => {
    const { page, errors, close } = await open_home();
    try {
      await wait_total(page, fixture.records.length);
      await page.locator('#q').pressSequentially('海边', { delay: 40 });
      await wait_total(page, 2);
      assert.deepEqual(await card_names(page), ['海边日落.png', '海边 早晨.png']);
      assert.deepEqual(await page.locator('.card-name mark').allInnerTexts(), ['海边', '海边']);
      assert.equal(search_params(page).get('q'), '海边');

      await page.reload();
      await wait_total(page, 2);
      assert.equal(await page.inputValue('#q'), '海边', 'reload restores the query');
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test('matching ignores letter case and highlights the original letters', async () => {
    const { page, close } = await open_home();
    try {
      await page.fill('#q', 'cat');
      await page.press('#q', 'Enter');
      await wait_total(page, 21);
      assert.equal((await card_names(page))[0], 'Birthday_CAT.png');
      assert.equal(await page.locator('.card').first().locator('mark').innerText(), 'CAT');
    } finally {
      await close();
    }
  });

  test('a query without matches shows the empty state', async () => {
    const { page, close } = await open_home();
    try {
      await page.fill('#q', '不存在的图片');
      await page.press('#q', 'Enter');
      await page.locator('#empty-box').waitFor();
      assert.equal(await page.locator('.card').count(), 0);
      assert.match(await page.locator('#empty-text').innerText(), /没有找到匹配的图片/);
    } finally {
      await close();
    }
  });
});

describe('filters', () => {
  const cases = [
    { name: 'format gif', apply: (p) => p.locator('.chip', { hasText: 'gif' }).click(), param: ['fmt', 'gif'], expect: ['山顶云海.gif', '图标.gif'] },
    { name: 'size from 1 MB', apply: (p) => p.fill('#size_min', '1'), param: ['size_min', '1'], expect: ['全景.png'] },
    {
      name: 'size up to 0.8 KB',
      apply: async (p) => {
        await p.selectOption('#size_unit', 'kb');
        await p.fill('#size_max', '0.8');
      },
      param: ['size_unit', 'kb'],
      expect: fixture_names((r) => r.size <= 0.8 * 1024),
    },
    {
      name: 'one modification day',
      apply: async (p) => {
        await p.fill('#date_start', '2024-06-14');
        await p.fill('#date_end', '2024-06-14');
      },
      param: ['date_end', '2024-06-14'],
      expect: fixture_names((r) => local_day(r.mtime) === '2024-06-14'),
    },
  ];
  for (const c of cases) {
    test(`${c.name}: results, address and clearing`, async () => {
      const { page, close } = await open_home();
      try {
        await page.locator('#filters-panel[open]').waitFor();
        await c.apply(page);
        const expected = c.expect instanceof Function ? c.expect() : c.expect;
        await wait_total(page, expected.length);
        assert.deepEqual(await card_names(page), expected.slice(0, PAGE_SIZE), c.name);
        assert.equal(search_params(page).get(c.param[0]), c.param[1], c.name);
        await page.click('#clear-filters');
        await wait_total(page, fixture.records.length);
        assert.equal(new URL(page.url()).search, '', `${c.name}: clearing empties the address`);
      } finally {
        await close();
      }
    });
  }
});

function fixture_names(keep) {
  return () => fixture.records.filter(keep).map((r) => r.filename);
}

function local_day(seconds) {
  const d = new Date(seconds * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

describe('paging', () => {
  test('pager links, keys, back and forward and reload agree on the page', async () => {
    const { page, close } = await open_home();
    try {
      const names = fixture.records.map((r) => r.filename);
      assert.deepEqual(await card_names(page), names.slice(0, PAGE_SIZE));
      assert.equal(await page.locator('#pager [aria-current="page"]').innerText(), '1');

      await page.click('#pager >> text=下一页');
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      assert.deepEqual(await card_names(page), names.slice(PAGE_SIZE));
      assert.equal(search_params(page).get('page'), '2');

      await page.keyboard.press('[');
      await page.locator('#pager [aria-current="page"]', { hasText: '1' }).waitFor();
      assert.equal(search_params(page).get('page'), null);

      await page.goBack();
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      await page.goForward();
      await page.locator('#pager [aria-current="page"]', { hasText: '1' }).waitFor();

      await page.keyboard.press(']');
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      await page.reload();
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      assert.deepEqual(await card_names(page), names.slice(PAGE_SIZE));
    } finally {
      await close();
    }
  });

  test('paging keys are left alone while typing in the search box', async () => {
    const { page, close } = await open_home();
    try {
      await page.focus('#q');
      await page.keyboard.type(']');
      await page.keyboard.press('Enter');
      await wait_total(page, 0);
      assert.equal(await page.inputValue('#q'), ']');
    } finally {
      await close();
    }
  });
});

describe('viewer', () => {
  test('arrow keys step through the pictures across pages; Escape closes and returns focus', async () => {
    const { page, close } = await open_home();
    try {
      const names = fixture.records.map((r) => r.filename);
      const title = page.locator('#viewer-title');
      await page.locator('.card-link').first().click();
      await page.locator('#viewer[open]').waitFor();
      assert.equal(await title.innerText(), names[0]);
      assert.equal(await page.locator('#viewer-prev').isDisabled(), true, 'no picture before the first');

      await page.keyboard.press('ArrowRight');
      assert.equal(await title.innerText(), names[1]);
      await page.keyboard.press('ArrowLeft');
      assert.equal(await title.innerText(), names[0]);

      await page.keyboard.press('Escape');
      await page.locator('#viewer').waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.index), '0', 'focus back on the card');

      await page.locator('.card-link').nth(PAGE_SIZE - 1).click();
      await page.locator('#viewer[open]').waitFor();
      await page.keyboard.press('ArrowRight');
      await title.filter({ hasText: names[PAGE_SIZE] }).waitFor();
      assert.equal(await page.locator('.card').count(), names.length, 'the next page joins the list behind');
      assert.equal(search_params(page).get('page'), null, 'the address still names the first page shown');
      assert.match(await page.locator('#viewer-position').innerText(), new RegExp(`第 ${PAGE_SIZE + 1} / ${names.length} 张`));

      await page.click('#viewer-prev');
      await title.filter({ hasText: names[PAGE_SIZE - 1] }).waitFor();
      assert.equal(search_params(page).get('page'), null);
    } finally {
      await close();
    }
  });

  test('the download button fetches the file as an attachment', async () => {
    const { page, context, close } = await open_home();
    try {
      await page.locator('.card-link').first().click();
      const item = fixture.records[0];
      const link = page.locator('#viewer-download');
      const href = await link.getAttribute('href');
      const image_src = await page.locator('#viewer-image').getAttribute('src');
      assert.equal(href, `${image_src}?download=1`);
      const response = await context.request.get(new URL(href, fixture.base).href);
      assert.equal(response.status(), 200);
      assert.match(response.headers()['content-disposition'] ?? '', /attachment/);
      assert.equal((await response.body()).length, item.size);
    } finally {
      await close();
    }
  });
});

describe('odd file times', () => {
  test('a time the service cannot show reads as unknown on the card and in the viewer', async () => {
    const session = await new_page(fixture);
    const { page, close } = session;
    try {
      // The service sends empty time texts for a file dated beyond what local time shows.
      await page.route('**/api/search?**', async (route) => {
        const response = await route.fetch();
        const envelope = await response.json();
        Object.assign(envelope.data.results[0], { mtime: '', ctime: '' });
        await route.fulfill({ response, json: envelope });
      });
      await page.goto(`${fixture.base}/`);
      const card = page.locator('.card').first();
      await card.waitFor();
      assert.equal(await card.locator('time').innerText(), '未知');
      assert.equal(await card.locator('time').getAttribute('datetime'), null);
      assert.notEqual(await page.locator('.card time').nth(1).innerText(), '未知');
      await card.locator('.card-link').click();
      await page.locator('#viewer[open]').waitFor();
      const rows = await page.locator('#viewer-meta dd').allInnerTexts();
      const terms = await page.locator('#viewer-meta dt').allInnerTexts();
      assert.equal(rows[terms.indexOf('修改时间')], '未知');
      assert.equal(rows[terms.indexOf('状态变更时间')], '未知');
      assert.deepEqual(session.errors, []);
    } finally {
      await close();
    }
  });
});

describe('statistics and states', () => {
  test('the statistics panel shows the count and the scan directory', async () => {
    const { page, close } = await open_home();
    try {
      await page.click('#stats-toggle');
      await page.locator('.stats-list').waitFor();
      const text = await page.locator('#stats-panel').innerText();
      assert.match(text, new RegExp(`${fixture.records.length} 张`));
      assert.match(text, /library/);
      assert.equal(await page.getAttribute('#stats-toggle', 'aria-expanded'), 'true');
    } finally {
      await close();
    }
  });

  test('an envelope with code 500 shows its message', async () => {
    const { page, close } = await open_home();
    try {
      await page.route('**/api/search?**', (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ code: 500, data: {}, message: '搜索失败: 磁盘坏了' }),
      }));
      await page.fill('#q', 'x');
      await page.press('#q', 'Enter');
      await page.locator('#error-box').waitFor();
      assert.equal(await page.locator('#error-text').innerText(), '搜索失败: 磁盘坏了');
      await page.unroute('**/api/search?**');
      await page.click('#retry-button');
      await page.locator('#error-box').waitFor({ state: 'hidden' });
    } finally {
      await close();
    }
  });
});

describe('narrow screens', () => {
  test('at 360 px nothing scrolls sideways: grid, filters, viewer', async () => {
    const { page, close } = await open_home({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    try {
      const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.equal(await overflow(), 0, 'grid');
      await page.click('#filters-panel summary');
      await page.locator('#filters-panel[open]').waitFor();
      assert.equal(await overflow(), 0, 'filters open');
      await page.click('#pager >> text=下一页');
      await page.locator('#pager [aria-current="page"]', { hasText: '2' }).waitFor();
      assert.equal(await overflow(), 0, 'pager');
      await page.locator('.card-link').first().tap();
      await page.locator('#viewer[open]').waitFor();
      const viewer_overflow = await page.evaluate(() => {
        const v = document.getElementById('viewer');
        return v.scrollWidth - v.clientWidth;
      });
      assert.equal(viewer_overflow, 0, 'viewer');
    } finally {
      await close();
    }
  });
});
