// The camera data of a JPEG file, read from the EXIF block at its start. The bytes come from
// outside, so every read is checked against the block's bounds, each directory is read once,
// and a damaged block gives no camera data at all rather than some that may be wrong;
// nothing here throws.

// How much of a file the viewer fetches: cameras write the EXIF block (at most 64 KB, one
// JPEG segment) among the first segments.
export const EXIF_SEARCH_BYTES = 128 * 1024;

// IFD0 and the EXIF directory hold everything read here; the cap bounds a chain of pointers.
const MAX_DIRECTORIES = 4;
// More segments than this before the picture data is no camera's file.
const MAX_SEGMENTS = 64;
// A camera or lens name is short; a longer text is left unread.
const MAX_TEXT_BYTES = 256;

const EXIF_POINTER = 0x8769;
const TAGS = {
  make: 0x010f,
  model: 0x0110,
  exposureTime: 0x829a,
  fNumber: 0x829d,
  iso: 0x8827,
  dateTaken: 0x9003,
  dateDigitized: 0x9004,
  focalLength: 0x920a,
  focalLength35: 0xa405,
  lensMake: 0xa433,
  lens: 0xa434,
};
const WANTED = new Set(Object.values(TAGS));

// Bytes per value of each TIFF field type.
const TYPE_SIZES = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4 };
const ASCII = 2;
const RATIONALS = new Set([5, 10]);
const INTEGERS = new Set([1, 3, 4, 6, 8, 9, 13]);

// The TIFF block inside a JPEG file's EXIF segment (APP1 "Exif\0\0"), cut to the bytes at
// hand when the segment runs past them; null when there is none before the picture data.
export function exifBlockOfJpeg(bytes) {
  const found = findExifSegment(bytes);
  return found.start < 0 ? null : bytes.subarray(found.start, Math.min(found.end, bytes.length));
}

// Whether these first bytes of a file settle the question: they hold its whole EXIF segment,
// or show that there is none. A download of the first bytes may stop there.
export function exifSearchSettled(bytes) {
  const found = findExifSegment(bytes);
  return found.start < 0 ? !found.cut : found.end <= bytes.length;
}

// Walks the segments before the picture data: the EXIF segment's TIFF block as offsets
// (start -1 when there is none), and whether the walk ran out of bytes before it was done.
function findExifSegment(bytes) {
  if (bytes.length < 4) return { start: -1, cut: bytes.length < 2 || (bytes[0] === 0xff && bytes[1] === 0xd8) };
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return { start: -1, cut: false };
  let at = 2;
  for (let segment = 0; segment < MAX_SEGMENTS; segment += 1) {
    if (at + 4 > bytes.length) return { start: -1, cut: true };
    if (bytes[at] !== 0xff) break;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // a fill byte before the marker
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2; // markers without a length
      continue;
    }
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (length < 2) break;
    const start = at + 4;
    if (marker === 0xe1 && length >= 8) {
      if (start + 6 > bytes.length) return { start: -1, cut: true };
      if (isExifHeader(bytes, start)) return { start: start + 6, end: at + 2 + length };
    }
    at += 2 + length;
  }
  return { start: -1, cut: false };
}

function isExifHeader(bytes, at) {
  return bytes[at] === 0x45 && bytes[at + 1] === 0x78 && bytes[at + 2] === 0x69 && bytes[at + 3] === 0x66
    && bytes[at + 4] === 0 && bytes[at + 5] === 0;
}

// The wanted tags of a TIFF block (first value of each; the first directory naming a tag
// wins), the offsets of the directories read, in order, and whether the block showed damage
// on the way: a directory outside it or met again, entries or wanted values running past
// its end. Null when it is no TIFF block.
export function readTiff(block) {
  if (block.length < 8) return null;
  const view = new DataView(block.buffer, block.byteOffset, block.byteLength);
  const order = view.getUint16(0);
  if (order !== 0x4949 && order !== 0x4d4d) return null;
  const reader = new BlockReader(view, order === 0x4949);
  if (reader.u16(2) !== 42) return null;
  const tiff = { tags: new Map(), directories: [], damaged: false };
  const pending = [reader.u32(4)];
  while (pending.length > 0) {
    const offset = pending.shift();
    if (tiff.directories.includes(offset) || !reader.fits(offset, 2) || tiff.directories.length === MAX_DIRECTORIES) {
      tiff.damaged = true;
      continue;
    }
    tiff.directories.push(offset);
    readDirectory(reader, offset, tiff, pending);
  }
  return tiff;
}

function readDirectory(reader, offset, tiff, pending) {
  // A count claiming more entries than the block holds is cut to those it holds.
  const claimed = reader.u16(offset);
  const count = Math.min(claimed, Math.floor((reader.length - offset - 2) / 12));
  if (count < claimed) tiff.damaged = true;
  for (let i = 0; i < count; i += 1) {
    const entry = offset + 2 + i * 12;
    const tag = reader.u16(entry);
    if (tag !== EXIF_POINTER && (!WANTED.has(tag) || tiff.tags.has(tag))) continue;
    const value = reader.value(entry);
    if (value === OUTSIDE) tiff.damaged = true;
    else if (tag === EXIF_POINTER) {
      if (typeof value === 'number') pending.push(value);
    } else if (value !== null) tiff.tags.set(tag, value);
  }
}

// A value whose bytes would lie past the block's end.
const OUTSIDE = Symbol('outside the block');

class BlockReader {
  constructor(view, little) {
    this.view = view;
    this.little = little;
    this.length = view.byteLength;
  }

  fits(offset, size) {
    return Number.isInteger(offset) && offset >= 0 && size >= 0 && offset + size <= this.length;
  }

  u16(offset) {
    return this.view.getUint16(offset, this.little);
  }

  u32(offset) {
    return this.view.getUint32(offset, this.little);
  }

  // The first value of a 12-byte entry: a number, a {num, den} pair or a text; null when the
  // type is unknown, OUTSIDE when the values would lie past the block's end.
  value(entry) {
    const type = this.u16(entry + 2);
    const count = this.u32(entry + 4);
    const size = TYPE_SIZES[type];
    if (!size || count === 0) return null;
    const bytes = size * count;
    const at = bytes <= 4 ? entry + 8 : this.u32(entry + 8);
    if (!this.fits(at, bytes)) return OUTSIDE;
    if (type === ASCII) return count <= MAX_TEXT_BYTES ? this.text(at, count) : null;
    if (RATIONALS.has(type)) return this.rational(at, type === 10);
    if (INTEGERS.has(type)) return this.integer(at, type);
    return null;
  }

  integer(at, type) {
    switch (type) {
      case 1: return this.view.getUint8(at);
      case 6: return this.view.getInt8(at);
      case 3: return this.u16(at);
      case 8: return this.view.getInt16(at, this.little);
      case 9: return this.view.getInt32(at, this.little);
      default: return this.u32(at);
    }
  }

  rational(at, signed) {
    const num = signed ? this.view.getInt32(at, this.little) : this.u32(at);
    const den = signed ? this.view.getInt32(at + 4, this.little) : this.u32(at + 4);
    return { num, den };
  }

  text(at, count) {
    const bytes = new Uint8Array(this.view.buffer, this.view.byteOffset + at, count);
    const end = bytes.indexOf(0);
    return new TextDecoder().decode(end < 0 ? bytes : bytes.subarray(0, end)).replace(/\s+/g, ' ').trim();
  }
}

// What the viewer shows of a JPEG file's first bytes: the camera, the lens, the exposure and
// the time taken, each only when the file says it plainly; null when there is no EXIF block
// or a damaged one.
export function cameraDetails(bytes) {
  const block = exifBlockOfJpeg(bytes);
  const tiff = block && readTiff(block);
  if (!tiff || tiff.damaged) return null;
  const get = (tag) => tiff.tags.get(tag);
  const details = {
    camera: cameraName(text(get(TAGS.make)), text(get(TAGS.model))),
    lens: lensName(text(get(TAGS.lensMake)), text(get(TAGS.lens))),
    exposureTime: positive(ratio(get(TAGS.exposureTime))),
    fNumber: positive(ratio(get(TAGS.fNumber))),
    iso: positive(integer(get(TAGS.iso))),
    focalLength: positive(ratio(get(TAGS.focalLength))),
    focalLength35: positive(integer(get(TAGS.focalLength35))),
    dateTaken: exifDate(get(TAGS.dateTaken)) ?? exifDate(get(TAGS.dateDigitized)),
  };
  return Object.values(details).some((v) => v !== null) ? details : null;
}

const text = (value) => (typeof value === 'string' && value !== '' ? value : null);
const integer = (value) => (typeof value === 'number' ? value : null);
const positive = (value) => (value !== null && Number.isFinite(value) && value > 0 ? value : null);

function ratio(value) {
  if (!value || typeof value !== 'object' || value.den === 0) return null;
  return value.num / value.den;
}

// Most cameras repeat the maker in the model ("Canon" / "Canon PowerShot S40"); some name
// it longer there ("NIKON CORPORATION" / "NIKON D800").
export function cameraName(make, model) {
  if (!model) return make;
  if (!make) return model;
  const brand = make.split(' ')[0].toLowerCase();
  return model.toLowerCase().startsWith(brand) ? model : `${make} ${model}`;
}

function lensName(make, model) {
  if (!model) return null;
  return make && !model.toLowerCase().startsWith(make.toLowerCase()) ? `${make} ${model}` : model;
}

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS"; cameras without a set clock write zeros.
function exifDate(value) {
  const match = typeof value === 'string' && /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(value);
  if (!match || match[1] === '0000' || match[2] === '00' || match[3] === '00') return null;
  return `${match[1]}-${match[2]}-${match[3]} ${match[4]}:${match[5]}:${match[6]}`;
}
