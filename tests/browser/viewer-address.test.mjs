// A photo in the history: its address is the search's address plus the photo; opening it is
// one entry, stepping replaces that entry, Back closes the viewer over the search as it was,
// Forward, a reload and a shared link open the photo again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { new_page, search_params, use_service } from './lib/fixture.mjs';
import { SCREENS, open_card, viewer_title, wait_no_photo, wait_title } from './lib/viewer.mjs';

const fixture = use_service();
const PAGE_SIZE = 20;

const cats = () => fixture.records.filter((r) => /cat/i.test(r.filename)).map((r) => r.filename);
const photo_of = (filename) => {
  const record = fixture.records.find((r) => r.filename === filename);
  return `0/${record.rel}`;
};
const history_length = (page) => page.evaluate(() => history.length);

async function open_search(screen, query) {
  const session = await new_page(fixture, screen.options);
  await session.page.goto(`${fixture.base}/?q=${encodeURIComponent(query)}`);
  await session.page.locator('.card').first().waitFor();
  return session;
}

for (const screen of SCREENS) {
  describe(`photo addresses, ${screen.name}`, () => {
    test('open pushes one entry, stepping replaces it, Back closes over the search as it was, Forward reopens', async () => {
      const { page, errors, close } = await open_search(screen, 'cat');
      try {
        const names = cats();
        // Marks the grid: a grid built anew after Back would lose it.
        await page.evaluate(() => {
          document.querySelector('.card').dataset.seen = 'yes';
        });
        await page.locator('.card-link').nth(8).evaluate((card) => card.scrollIntoView({ block: 'center' }));
        const scroll = await page.evaluate(() => window.scrollY);
        assert.ok(scroll > 0, 'the page scrolls');
        const length = await history_length(page);

        await open_card(page, 8, { touch: screen.touch });
        assert.equal(search_params(page).get('photo'), photo_of(names[8]));
        assert.equal(search_params(page).get('q'), 'cat', 'the search stays in the address');
        assert.equal(await history_length(page), length + 1, 'one entry for the photo');

        await page.click('#viewer-next');
        await wait_title(page, names[9]);
        assert.equal(search_params(page).get('photo'), photo_of(names[9]));
        assert.equal(await history_length(page), length + 1, 'stepping replaces the entry');

        await page.goBack();
        await wait_no_photo(page);
        assert.equal(search_params(page).get('q'), 'cat');
        assert.equal(await page.evaluate(() => document.querySelector('.card').dataset.seen), 'yes', 'the same grid');
        assert.equal(await page.evaluate(() => window.scrollY), scroll, 'scrolled where it was');

        await page.goForward();
        await page.locator('#viewer[open]').waitFor();
        assert.equal(await viewer_title(page), names[9]);
        assert.match(await page.locator('#viewer-position').textContent(), new RegExp(`第 10 / ${names.length} 张`));

        // Closing the viewer is Back too: the entry after it is the photo's again.
        await page.click('#viewer-close');
        await wait_no_photo(page);
        await page.goForward();
        await page.locator('#viewer[open]').waitFor();
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });

    test('Back and Forward at once leave the photo open, and closing it is still Back', async () => {
      const { page, close } = await open_search(screen, 'cat');
      try {
        const names = cats();
        await open_card(page, 3, { touch: screen.touch, sharp: false });
        // Forward comes before the dialog's close event that Back caused.
        await page.evaluate(() => new Promise((resolve) => {
          addEventListener('popstate', () => {
            history.forward();
            addEventListener('popstate', () => setTimeout(resolve, 100), { once: true });
          }, { once: true });
          history.back();
        }));
        await page.locator('#viewer[open]').waitFor();
        assert.equal(await viewer_title(page), names[3]);
        await page.click('#viewer-close');
        await wait_no_photo(page);
        await page.goForward();
        await page.locator('#viewer[open]').waitFor();
        assert.equal(await viewer_title(page), names[3]);
      } finally {
        await close();
      }
    });

    test('a reload and a shared link open the photo over its search; closing leaves the search', async () => {
      const { page, context, errors, close } = await open_search(screen, 'cat');
      try {
        const names = cats();
        await open_card(page, 4, { touch: screen.touch });
        await page.reload();
        await page.locator('#viewer[open]').waitFor();
        assert.equal(await viewer_title(page), names[4]);
        assert.equal(await page.inputValue('#q'), 'cat');

        const shared = page.url();
        const other = await context.newPage();
        await other.goto(shared);
        await other.locator('#viewer[open]').waitFor();
        assert.equal(await viewer_title(other), names[4]);
        assert.match(await other.locator('#viewer-position').textContent(), new RegExp(`第 5 / ${names.length} 张`));
        const length = await history_length(other);
        await other.keyboard.press('Escape');
        await wait_no_photo(other);
        assert.equal(new URL(other.url()).search, '?q=cat', 'the search alone, in the same entry');
        assert.equal(await history_length(other), length);
        // The list below may already have run on to the next page.
        assert.ok(await other.locator('.card').count() >= PAGE_SIZE, 'the search behind it');

        // A photo the search does not find is dropped from the address.
        await other.goto(`${fixture.base}/?q=cat&photo=${encodeURIComponent('0/旅行/海边日落.png')}`);
        await other.locator('.card').first().waitFor();
        await other.waitForFunction(() => !new URLSearchParams(location.search).has('photo'));
        assert.equal(await other.locator('#viewer[open]').count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });

    test('stepping past the cards shown runs the list on in the same entry; Back returns to the search', async () => {
      const { page, close } = await open_search(screen, 'cat');
      try {
        const names = cats();
        const length = await history_length(page);
        await open_card(page, PAGE_SIZE - 1, { touch: screen.touch, sharp: false });
        await page.click('#viewer-next');
        await wait_title(page, names[PAGE_SIZE]);
        await page.waitForFunction(() => new URLSearchParams(location.search).has('photo'));
        // The list ran on below; the address still names the first page shown.
        assert.equal(search_params(page).get('page'), null);
        assert.ok(await page.locator('.card').count() > PAGE_SIZE);
        assert.equal(search_params(page).get('photo'), photo_of(names[PAGE_SIZE]));
        assert.equal(await history_length(page), length + 1);

        await page.goBack();
        await wait_no_photo(page);
        await page.locator('#pager [aria-current="page"]', { hasText: '1' }).waitFor();
        assert.equal(search_params(page).get('page'), null);
      } finally {
        await close();
      }
    });
  });
}
