// The front end's modules and the page shell that loads them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const ENTRY = 'app.js';

function imports_of(name) {
  const source = readFileSync(join(root, 'static', name), 'utf8');
  return [...source.matchAll(/^import .* from '\.\/([\w-]+\.js)';$/gm)].map((m) => m[1]);
}

// A module left out is fetched only after the module importing it has arrived, one import
// level after another; a module preloaded but no longer imported costs a request for nothing.
test('the page shell preloads exactly the modules the entry reaches', () => {
  const reached = new Set();
  const pending = imports_of(ENTRY);
  while (pending.length) {
    const name = pending.pop();
    if (reached.has(name)) continue;
    reached.add(name);
    pending.push(...imports_of(name));
  }
  const shell = readFileSync(join(root, 'templates', 'index.html'), 'utf8');
  assert.match(shell, new RegExp(`<script type="module" src="/static/${ENTRY}"></script>`));
  const preloaded = [...shell.matchAll(/<link rel="modulepreload" href="\/static\/([\w-]+\.js)">/g)].map((m) => m[1]);
  assert.deepEqual(preloaded.sort(), [...reached].sort());
});
