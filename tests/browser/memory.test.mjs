// A scan stopped by the memory guard: the page says so without being asked.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { new_page, use_service } from './lib/fixture.mjs';

// Any running process is above 1 MB resident, so the guard stops indexing at once.
const fixture = use_service({ MAX_MEMORY_USAGE_MB: '1' });

test('the memory-pause flag shows as a warning, and the statistics panel shows the limit', async () => {
  const { page, close } = await new_page(fixture);
  try {
    await page.goto(`${fixture.base}/`);
    await page.locator('#pause-warning').waitFor();
    assert.match(await page.locator('#pause-warning').innerText(), /扫描已暂停/);
    await page.click('#stats-toggle');
    await page.locator('.stats-list').waitFor();
    assert.match(await page.locator('#stats-panel').innerText(), /上限 1 MB/);
  } finally {
    await close();
  }
});
