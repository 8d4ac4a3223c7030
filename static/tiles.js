// How the cards show their pictures: the tile size, and cropped to the square or whole;
// the choice is this browser's, kept across visits.
import { byId } from './dom.js';
import { els } from './grid.js';
import { fitNames } from './names.js';

const STORAGE_KEY = 'quartzLens.tiles';
const SIZES = ['s', 'm', 'l'];
const FITS = ['cover', 'contain'];
const DEFAULTS = Object.freeze({ size: 'm', fit: 'cover' });

function stored() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '{}');
    return {
      size: SIZES.includes(saved?.size) ? saved.size : DEFAULTS.size,
      fit: FITS.includes(saved?.fit) ? saved.fit : DEFAULTS.fit,
    };
  } catch {
    return { ...DEFAULTS }; // storage refused (private mode, policy) or a stale value
  }
}

function store(choice) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(choice));
  } catch {
    // The choice holds for this page only.
  }
}

function apply(choice) {
  els.results.dataset.tileSize = choice.size;
  els.results.dataset.tileFit = choice.fit;
  for (const input of document.querySelectorAll('input[name="tile-size"], input[name="tile-fit"]')) {
    input.checked = input.value === (input.name === 'tile-size' ? choice.size : choice.fit);
  }
}

export function initTiles() {
  let choice = stored();
  apply(choice);
  byId('view-options').addEventListener('change', (event) => {
    const input = event.target;
    if (input.name !== 'tile-size' && input.name !== 'tile-fit') return;
    choice = { ...choice, [input.name === 'tile-size' ? 'size' : 'fit']: input.value };
    apply(choice);
    store(choice);
    // Names were fitted to the old width of a card.
    if (input.name === 'tile-size') fitNames(els.results);
  });
}
