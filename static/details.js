// What the viewer says of a picture: where its file lies, its pixel size once the original is
// in, its file's size, format and times, and for JPEG files the camera data of the EXIF block
// among the file's first bytes, fetched with a Range request.
import { el, humanSize, numberFormat, termRows, timeText } from './dom.js';
import { EXIF_SEARCH_BYTES, cameraDetails, exifSearchSettled } from './exif.js';

// Camera data of the pictures seen lately, so that stepping back asks nothing again.
const CAMERA_CACHE_SIZE = 64;
const JPEG_FORMATS = new Set(['jpg', 'jpeg']);

export class PictureDetails {
  // pathLine(item) gives the rows that say where the file lies.
  constructor(list, pathLine) {
    this.list = list;
    this.pathLine = pathLine;
    this.item = null;
    this.pixels = null;
    this.camera = null;
    this.controller = null;
    this.cache = new Map(); // image URL -> camera details or null
  }

  show(item) {
    this.controller?.abort();
    this.controller = null;
    this.item = item;
    this.pixels = null;
    this.camera = this.cache.get(item.url) ?? null;
    const reading = JPEG_FORMATS.has(item.file_format.toLowerCase()) && !this.cache.has(item.url);
    this.list.setAttribute('aria-busy', String(reading));
    this.render();
    if (reading) this.readCamera(item);
  }

  setPixelSize(width, height) {
    this.pixels = { width, height };
    this.render();
  }

  clear() {
    this.controller?.abort();
    this.controller = null;
    this.item = null;
    this.list.setAttribute('aria-busy', 'false');
    this.list.replaceChildren();
  }

  async readCamera(item) {
    const controller = new AbortController();
    this.controller = controller;
    let camera = null;
    try {
      camera = cameraDetails(await firstBytes(item.url, controller.signal));
    } catch {
      // No camera data is shown for a file that cannot be read; the rest stands.
      if (controller.signal.aborted) return;
    }
    remember(this.cache, item.url, camera);
    if (this.item !== item) return;
    this.controller = null;
    this.camera = camera;
    this.list.setAttribute('aria-busy', 'false');
    this.render();
  }

  render() {
    const item = this.item;
    if (!item) return;
    this.list.replaceChildren(...termRows([
      ...this.pathLine(item),
      ['尺寸', this.pixels ? pixelSize(this.pixels) : '…'],
      ['大小', item.size >= 1024 ? `${humanSize(item.size)}（${numberFormat.format(item.size)} 字节）` : humanSize(item.size)],
      ['格式', item.file_format.toUpperCase()],
      ...cameraRows(this.camera),
      ['修改时间', timeText(item.mtime)],
      // The file's ctime: when its status (name, owner, permissions, contents) last changed.
      ['状态变更时间', timeText(item.ctime)],
    ]));
  }
}

function pixelSize({ width, height }) {
  const megapixels = (width * height) / 1e6;
  const size = `${numberFormat.format(width)} × ${numberFormat.format(height)} 像素`;
  return megapixels >= 1 ? `${size}（${megapixels.toFixed(1)} 百万像素）` : size;
}

function cameraRows(camera) {
  if (!camera) return [];
  const rows = [];
  const add = (term, value, text) => {
    if (value !== null && value !== undefined) rows.push([term, text(value)]);
  };
  add('相机', camera.camera, (v) => v);
  add('镜头', camera.lens, (v) => v);
  add('快门', camera.exposureTime, exposureText);
  add('光圈', camera.fNumber, (v) => `ƒ/${decimal(v)}`);
  add('感光度', camera.iso, (v) => `ISO ${v}`);
  add('焦距', camera.focalLength, (v) => `${decimal(v)} mm${camera.focalLength35 ? `（等效 ${camera.focalLength35} mm）` : ''}`);
  add('拍摄时间', camera.dateTaken, (v) => v);
  return rows;
}

function exposureText(seconds) {
  return seconds >= 1 || !(seconds > 0) ? `${decimal(seconds)} 秒` : `1/${Math.round(1 / seconds)} 秒`;
}

const decimal = (value) => String(Math.round(value * 10) / 10);

function remember(cache, key, value) {
  cache.delete(key);
  cache.set(key, value);
  if (cache.size > CAMERA_CACHE_SIZE) cache.delete(cache.keys().next().value);
}

// The file's first bytes, up to the end of its EXIF segment: what follows it would only take
// the link from the original's download. A server that ignores the range sends the whole
// file, of which no more is read either. The cache is bypassed, so that this small request
// never waits on, nor is mixed with, the original's download into the same cache entry.
async function firstBytes(url, signal) {
  const response = await fetch(url, {
    headers: { Range: `bytes=0-${EXIF_SEARCH_BYTES - 1}` }, cache: 'no-store', credentials: 'same-origin', signal,
  });
  if (!response.ok || !response.body) return new Uint8Array(0);
  const reader = response.body.getReader();
  const bytes = new Uint8Array(EXIF_SEARCH_BYTES);
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const part = value.subarray(0, bytes.length - length);
    bytes.set(part, length);
    length += part.length;
    if (length === bytes.length || exifSearchSettled(bytes.subarray(0, length))) {
      reader.cancel().catch(() => {});
      break;
    }
  }
  return bytes.subarray(0, length);
}
