// A front-end module of static/ loaded into Node for unit tests. static/ has no package.json
// saying its .js files are ES modules (the browser needs none), so the source is imported as
// a module from its text; this serves modules that import nothing, as the ones tested here.
import { readFileSync } from 'node:fs';

export function static_module(name) {
  const source = readFileSync(new URL(`../../../static/${name}`, import.meta.url), 'utf8');
  return import(`data:text/javascript;charset=utf-8,${encodeURIComponent(source)}`);
}
