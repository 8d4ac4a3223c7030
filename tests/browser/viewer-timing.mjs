#!/usr/bin/env node
// How long the viewer makes a person wait for a 24 MP JPEG (about 6.5 MB), side by side for
// several builds, in alternating rounds, on loopback and on a 9 Mbit/s, 70 ms phone link
// (the DevTools protocol's network emulation):
//   node viewer-timing.mjs [--rounds N] NAME=BINARY [NAME=BINARY ...]
// Each binary serves the front end installed beside it (../share/quartzLens). Figures, from
// the click on a card (its event's time) to the first animation frame that shows:
//   first   any picture of the photo in the viewer (a thumbnail, or the original itself);
//   sharp   the original;
//   step    the next photo's original, after → pressed when the first has been looked at
//           for LOOK_MS (on the phone link only).
// Needs /usr/bin/python3 with python3-pil and python3-numpy (scripts/install-deps.sh --bench).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch_browser } from './lib/browser.mjs';
import { start_service } from './lib/server.mjs';

const LINKS = [
  { name: 'loopback', conditions: null },
  { name: '9 Mbit/s, 70 ms', conditions: { offline: false, latency: 70, downloadThroughput: 9e6 / 8, uploadThroughput: 9e6 / 8 } },
];
const LOOK_MS = 8000;
const PHOTOS = 4;

const args = process.argv.slice(2);
let rounds = 3;
if (args[0] === '--rounds') {
  rounds = Number(args[1]);
  args.splice(0, 2);
}
const builds = args.map((arg) => {
  const at = arg.indexOf('=');
  return { name: arg.slice(0, at), binary: arg.slice(at + 1) };
});
if (builds.length === 0 || builds.some((b) => !b.name || !b.binary) || !(rounds > 0)) {
  console.error('usage: node viewer-timing.mjs [--rounds N] NAME=BINARY [NAME=BINARY ...]');
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'ql-viewer-timing-'));
const library = join(work, 'library');
const folder = join(library, 'Photos', 'Trip', 'Day01');
make_photos(folder);
const sizes = readdirSync(folder).map((name) => (statSync(join(folder, name)).size / 1e6).toFixed(2));
for (const build of builds) {
  const cwd = join(work, build.name);
  mkdirSync(cwd);
  build.service = await start_service(build.binary, { library, cwd });
}
const browser = await launch_browser();
const results = []; // { build, link, first, sharp, step }
try {
  for (let round = 0; round < rounds; round += 1) {
    for (const link of LINKS) {
      // Alternating which build goes first evens out what the machine does meanwhile.
      const order = round % 2 === 0 ? builds : [...builds].reverse();
      for (const build of order) results.push({ build: build.name, link: link.name, ...(await measure(build.service.base, link)) });
    }
    console.error(`round ${round + 1} of ${rounds} done`);
  }
} finally {
  await browser.close();
  for (const build of builds) await build.service?.stop();
  rmSync(work, { recursive: true, force: true });
}
print_table();

// Photo-like 6000x4000 JPEGs: smooth colour fields under fine grain, quality 89.
function make_photos(folder) {
  mkdirSync(folder, { recursive: true });
  const script = `
import sys
import numpy as np
from PIL import Image
folder, count = sys.argv[1], int(sys.argv[2])
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
for n in range(count):
    rng = np.random.default_rng(n + 1)
    p = n * 0.7
    base = np.stack([128 + 100 * np.sin(x / 700 + p) * np.cos(y / 900),
                     120 + 90 * np.sin((x + y) / 1100 + p),
                     110 + 80 * np.cos(x / 500 - y / 800 + p)], -1)
    grain = np.repeat(np.repeat(rng.normal(0, 9, (h // 2, w // 2, 3)).astype(np.float32), 2, 0), 2, 1)
    Image.fromarray(np.clip(base + grain, 0, 255).astype(np.uint8)).save(f"{folder}/IMG_{1001 + n}.jpg", quality=89)
`;
  execFileSync('/usr/bin/python3', ['-c', script, folder, String(PHOTOS)], { stdio: 'inherit' });
}

async function measure(base, link) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  try {
    await page.goto(`${base}/`);
    await page.locator('.card').first().waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.card img')].every((img) => img.complete));
    const cdp = await context.newCDPSession(page);
    if (link.conditions) {
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', link.conditions);
    }
    await page.evaluate(watch_viewer);
    // The second card, so that the photo has neighbours on both sides.
    await page.locator('.card-link').nth(1).click();
    const { first, sharp } = await page.evaluate(() => window.viewerTimes.done);
    let step = null;
    if (link.conditions) {
      await page.waitForTimeout(LOOK_MS);
      step = await page.evaluate(() => {
        window.viewerTimes.restart();
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        return window.viewerTimes.done.then((t) => t.sharp);
      });
    }
    return { first, sharp, step };
  } finally {
    await context.close();
  }
}

// Runs in the page: from a click (or restart()) on, watches for the viewer's pictures being
// painted. The Element Timing API tells when an image was first painted, decoded: an
// original that is downloaded but still being decoded does not count as shown. The frame
// watch waits until the original is both painted and visible (not hidden behind a
// thumbnail), so the later of the two is taken.
function watch_viewer() {
  const painted = []; // { url, time }
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) painted.push({ url: entry.url, time: entry.renderTime || entry.loadTime });
  }).observe({ type: 'element', buffered: true });
  for (const img of document.querySelectorAll('#viewer img')) img.setAttribute('elementtiming', 'viewer');
  const times = {};
  const visible = (img) => img.complete && img.naturalWidth > 0 && img.offsetWidth > 0 && !img.hidden
    && getComputedStyle(img).opacity === '1' && getComputedStyle(img).visibility === 'visible';
  const original = () => {
    const name = document.getElementById('viewer-title').textContent;
    return [...document.querySelectorAll('#viewer img')].find((img) => img.currentSrc.includes('/image/')
      && decodeURIComponent(img.currentSrc.split('/').pop()) === name);
  };
  function start(at) {
    times.done = new Promise((resolve) => {
      let first = null;
      let shown = null;
      const frame = (now) => {
        if (first === null && [...document.querySelectorAll('#viewer img')].some(visible)) first = now;
        const img = original();
        if (shown === null && img && visible(img)) shown = now;
        const paint = img && painted.find((p) => p.url === img.currentSrc && p.time >= at);
        if (shown !== null && paint) {
          const firstPaint = Math.min(...painted.filter((p) => p.time >= at).map((p) => p.time));
          resolve({ first: Math.max(first, firstPaint) - at, sharp: Math.max(shown, paint.time) - at });
        } else {
          requestAnimationFrame(frame);
        }
      };
      requestAnimationFrame(frame);
    });
  }
  document.addEventListener('click', (event) => start(event.timeStamp), { capture: true, once: true });
  times.restart = () => start(performance.now());
  window.viewerTimes = times;
}

function print_table() {
  const median = (values) => {
    const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
    if (sorted.length === 0) return '—';
    const mid = sorted.length / 2;
    const m = sorted.length % 2 ? sorted[Math.floor(mid)] : (sorted[mid - 1] + sorted[mid]) / 2;
    return `${Math.round(m)} ms (${Math.round(sorted[0])}–${Math.round(sorted[sorted.length - 1])})`;
  };
  console.log(`viewer timing, 6000x4000 JPEGs of ${sizes.join(', ')} MB, Chromium at 1440x900, median (min–max) of ${rounds} rounds`);
  console.log('| build | link | click → first picture | click → sharp original | → after a look → next original |');
  console.log('|---|---|---|---|---|');
  for (const build of builds) {
    for (const link of LINKS) {
      const rows = results.filter((r) => r.build === build.name && r.link === link.name);
      console.log(`| ${build.name} | ${link.name} | ${median(rows.map((r) => r.first))} | ${median(rows.map((r) => r.sharp))} | ${median(rows.map((r) => r.step))} |`);
    }
  }
}
