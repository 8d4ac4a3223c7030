// File names on the result cards of a phone-sized page: two lines at most, broken only
// where a reader would, the extension never split, long names shortened in the middle.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { new_page, use_service } from './lib/fixture.mjs';

const PHONE = { width: 360, height: 740 };
const DESKTOP = { width: 1280, height: 800 };

// too_long: the name cannot fit two lines of a phone's card and must be shortened there,
// whatever the fonts (the long Chinese one is too long even in boxes for missing glyphs).
const NAMES = [
  { name: 'photo_01_lake.jpg', too_long: false },
  { name: 'quokka_smile.png', too_long: false },
  { name: '二零二四年春节全家福在外婆家门口合影留念第二张奶奶八十大寿那天大家一起拍的.jpg', too_long: true },
  { name: `${'a'.repeat(80)}.webp`, too_long: true },
  { name: 'IMG_2024_06_15_beach_day_with_friends_and_family_final_v2.jpg', too_long: true },
  { name: 'Familienausflug-Sommer.jpeg', too_long: false },
  { name: '海边 日落.png', too_long: false },
];
// Where a line of a name may end: after these, or between Chinese characters.
const LINE_ENDS = /[_\-. …\p{Script=Han}]$/u;

const fixture = use_service({}, { files: NAMES.map(({ name }) => ({ rel: `相册/${name}`, kind: 'png' })) });

async function open_page(viewport, query = '') {
  const session = await new_page(fixture, { viewport });
  await session.page.goto(`${fixture.base}/${query ? `?q=${encodeURIComponent(query)}` : ''}`);
  await session.page.locator('.card').first().waitFor();
  return session;
}

// What the page shows of each name: its text, its lines, the lines the extension takes
// and whether all of the extension lies inside the visible box.
function name_layouts(page) {
  return page.locator('.card').evaluateAll((cards) => cards.map((card) => {
    const name = card.querySelector('.card-name');
    // The text of each line, character by character as laid out.
    const line_texts = (node) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      const texts = [];
      let last_top = null;
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const { top } = range.getBoundingClientRect();
          if (last_top === null || Math.abs(top - last_top) > 4) {
            texts.push('');
            last_top = top;
          }
          texts[texts.length - 1] += text.data[i];
        }
      }
      return texts;
    };
    const lines = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top + r.height / 2));
      return tops.filter((top, i) => !tops.slice(0, i).some((seen) => Math.abs(seen - top) < 4)).length;
    };
    const box = name.getBoundingClientRect();
    const ext = name.querySelector('.name-ext');
    const ext_box = ext.getBoundingClientRect();
    return {
      text: name.innerText,
      lines: lines(name),
      line_texts: line_texts(name),
      ext_text: ext.innerText,
      ext_lines: lines(ext),
      ext_visible: ext_box.left >= box.left - 1 && ext_box.right <= box.right + 1 && ext_box.bottom <= box.bottom + 1,
      overflows: name.scrollHeight > name.clientHeight + 1 || name.scrollWidth > name.clientWidth + 1,
      title: name.title,
      label: card.querySelector('.card-link').getAttribute('aria-label'),
    };
  }));
}

function check_layouts(layouts, where) {
  assert.equal(layouts.length, NAMES.length);
  layouts.forEach((shown, i) => {
    const { name, too_long } = NAMES[i];
    const extension = name.slice(name.lastIndexOf('.'));
    const what = `${where}: ${name} shown as ${JSON.stringify(shown.text)}`;
    assert.ok(shown.lines >= 1 && shown.lines <= 2, `${what}: ${shown.lines} lines`);
    assert.equal(shown.ext_text, extension, what);
    assert.equal(shown.ext_lines, 1, `${what}: the extension is split`);
    assert.ok(shown.ext_visible, `${what}: the extension is cut off`);
    assert.ok(!shown.overflows, `${what}: the text runs beyond its box`);
    assert.ok(shown.text.endsWith(extension), what);
    assert.equal(shown.title, name, `${what}: tooltip`);
    assert.equal(shown.label, name, `${what}: accessible name`);
    if (shown.text !== name) {
      const [front, back] = shown.text.slice(0, -extension.length).split('…');
      assert.ok(back !== undefined && name.startsWith(front) && name.slice(0, -extension.length).endsWith(back), what);
    }
  });
}

describe('names on a phone', () => {
  test('at 360 px every name takes two lines at most and keeps its extension whole', async () => {
    const { page, errors, close } = await open_page(PHONE);
    try {
      const layouts = await name_layouts(page);
      check_layouts(layouts, '360 px');
      NAMES.forEach(({ name, too_long }, i) => {
        assert.equal(layouts[i].text.includes('…'), too_long, `${name} shown as ${layouts[i].text}`);
        if (!too_long) assert.equal(layouts[i].text, name);
      });
      // Lines end where a reader would break, and the extension never starts a line.
      NAMES.forEach(({ name }, i) => {
        const lines = layouts[i].line_texts;
        const what = `${name} in lines ${JSON.stringify(lines)}`;
        assert.equal(lines.length, layouts[i].lines, what);
        assert.notEqual(lines.at(-1), layouts[i].ext_text, what);
        if (/^a+\./.test(name)) return; // nowhere to break but anywhere
        for (const line of lines.slice(0, -1)) assert.match(line, LINE_ENDS, what);
      });
      assert.equal(layouts[0].lines, 2, 'photo_01_lake.jpg does not fit one line of a phone card');
      for (const { name } of NAMES) {
        await page.getByRole('link', { name, exact: true }).waitFor();
      }
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test('the names fit again when the page is widened and narrowed', async () => {
    const { page, close } = await open_page(PHONE);
    try {
      const phone = await name_layouts(page);
      await page.setViewportSize(DESKTOP);
      await page.waitForFunction((before) => document.querySelector('.card:nth-child(5) .card-name').innerText !== before, phone[4].text);
      const desktop = await name_layouts(page);
      check_layouts(desktop, '1280 px');
      assert.ok(desktop[4].text.length > phone[4].text.length, 'a wider card shows more of a long name');
      assert.equal(desktop[0].lines, 1, 'a name that fits one line of a wide card takes one');

      await page.setViewportSize(PHONE);
      await page.waitForFunction((before) => document.querySelector('.card:nth-child(5) .card-name').innerText === before, phone[4].text);
      check_layouts(await name_layouts(page), '360 px again');
    } finally {
      await close();
    }
  });

  test('the matched part stays marked, in whole names and shortened ones', async () => {
    const cases = [
      { query: 'smile', marks: ['smile'] },
      { query: '_01_', marks: ['_01_'] },
      { query: '二零', marks: ['二零'] },
      { query: 'v2.jpg', marks: ['v2', '.jpg'] },
    ];
    for (const c of cases) {
      const { page, close } = await open_page(PHONE, c.query);
      try {
        await page.locator('#summary', { hasText: '找到' }).waitFor();
        const card = page.locator('.card').first();
        assert.deepEqual(await card.locator('.card-name mark').allInnerTexts(), c.marks, c.query);
        const [shown] = await card.evaluateAll((cards) => cards.map((x) => x.querySelector('.card-name').innerText));
        assert.ok(shown.includes(c.marks.join('')), `${c.query}: ${shown}`);
      } finally {
        await close();
      }
    }
  });
});
