// The viewer's EXIF reader on the first bytes of real camera files (tests/data/exif/, see
// SOURCES there) and on damaged blocks: it reads each directory once and nothing outside the
// block, and a damaged block gives no camera data rather than an exception.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { static_module } from './lib/static_module.mjs';

const { EXIF_SEARCH_BYTES, cameraDetails, cameraName, exifBlockOfJpeg, exifSearchSettled, readTiff } = await static_module('exif.js');

const DATA = new URL('../data/exif/', import.meta.url);
const first_bytes = (name) => new Uint8Array(readFileSync(new URL(name, DATA))).subarray(0, EXIF_SEARCH_BYTES);

// Expected values as Pillow 9.4 reads them from the same files.
const CAMERA_FILES = [
  {
    file: 'flower.jpg', // little-endian
    expect: { camera: 'Canon PowerShot S40', lens: null, exposureTime: 0.002, fNumber: 4.9, iso: null, focalLength: 21.3125, focalLength35: null, dateTaken: '2003-12-14 12:01:44' },
  },
  {
    // Big-endian; the lens is named in IFD0, not in the EXIF directory, where Pillow looks.
    file: 'broken_exif_dpi.jpg',
    expect: { camera: 'NIKON D800', lens: '14.0-24.0 mm f/2.8', exposureTime: 0.004, fNumber: 8, iso: 400, focalLength: 14, focalLength35: 14, dateTaken: '2013-09-11 16:45:13' },
  },
  {
    file: 'empty_gps_ifd.jpg', // big-endian, a GPS directory without entries
    expect: { camera: 'Xiaomi Redmi Note 9S', lens: null, exposureTime: 1 / 14, fNumber: 1.79, iso: 25600, focalLength: 4.74, focalLength35: 26, dateTaken: '2020-07-27 14:46:48' },
  },
  {
    file: 'iptc.jpg', // EXIF after other segments
    expect: { camera: 'Nokia N70-1', lens: null, exposureTime: 0.007396, fNumber: 3.2, iso: 125, focalLength: 4.5, focalLength35: null, dateTaken: '2006-07-08 21:14:45' },
  },
  {
    file: 'xmp_test.app1', // only the EXIF segment, behind a start-of-image marker below
    expect: { camera: 'Canon EOS Rebel T6', lens: 'EF-S18-55mm f/3.5-5.6 III', exposureTime: 0.01, fNumber: 4, iso: 100, focalLength: 25, focalLength35: null, dateTaken: '2018-10-27 13:27:23' },
  },
];

function camera_bytes(file) {
  const bytes = first_bytes(file);
  return file.endsWith('.app1') ? Uint8Array.of(0xff, 0xd8, ...bytes) : bytes;
}

function close_to(actual, expected, what) {
  if (typeof expected === 'number') assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} ≠ ${expected}`);
  else assert.equal(actual, expected, what);
}

describe('camera files', () => {
  for (const { file, expect } of CAMERA_FILES) {
    test(file, () => {
      const details = cameraDetails(camera_bytes(file));
      assert.ok(details, file);
      for (const [key, value] of Object.entries(expect)) close_to(details[key], value, `${file} ${key}`);
    });
  }

  test('JPEG files without EXIF, and other bytes, give nothing', () => {
    const suites = new URL('../data/suites/', import.meta.url);
    for (const name of ['jpeg/go/video-001.jpeg', 'jpeg/pillow/hopper_gray.jpg', 'png/go/benchRGB-interlace.png', 'gif/go/video-001.gif']) {
      assert.equal(cameraDetails(new Uint8Array(readFileSync(new URL(name, suites)))), null, name);
    }
    assert.equal(cameraDetails(new Uint8Array(0)), null);
  });

  test('a download of the first bytes may stop once the EXIF segment is in, or known to be absent', () => {
    const flower = first_bytes('flower.jpg');
    const segment_end = 20 + 2 + 7678; // its APP1 segment starts at byte 20, 7678 bytes long
    const plain = new Uint8Array(readFileSync(new URL('../data/suites/jpeg/go/video-001.jpeg', import.meta.url)));
    const cases = [
      ['nothing yet', new Uint8Array(0), false],
      ['only the start of a JPEG file', flower.subarray(0, 2), false],
      ['within the EXIF segment', flower.subarray(0, segment_end - 1), false],
      ['the whole EXIF segment', flower.subarray(0, segment_end), true],
      ['a JPEG file without EXIF, before its picture data', plain.subarray(0, 40), false],
      ['a JPEG file without EXIF, up to its picture data', plain, true],
      ['not a JPEG file', Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 0]), true],
    ];
    for (const [name, bytes, settled] of cases) assert.equal(exifSearchSettled(bytes), settled, name);
  });

  test('every cut of a camera file\'s first bytes reads without an exception', () => {
    for (const { file } of CAMERA_FILES) {
      const bytes = camera_bytes(file);
      for (let cut = 0; cut <= bytes.length; cut += 7) cameraDetails(bytes.subarray(0, cut));
    }
  });
});

// A TIFF block written field by field: dirs maps a directory's offset to its entries
// [tag, type, count, value or offset]; bytes places raw bytes.
function block({ little = true, size = 256, first = 8, dirs = {}, next = {}, bytes = [] }) {
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  out.set(little ? [0x49, 0x49] : [0x4d, 0x4d]);
  view.setUint16(2, 42, little);
  view.setUint32(4, first, little);
  for (const [at, entries] of Object.entries(dirs)) {
    const offset = Number(at);
    view.setUint16(offset, entries.length, little);
    entries.forEach(([tag, type, count, value], i) => {
      const entry = offset + 2 + i * 12;
      view.setUint16(entry, tag, little);
      view.setUint16(entry + 2, type, little);
      view.setUint32(entry + 4, count, little);
      if (type === 3 && count === 1) view.setUint16(entry + 8, value, little);
      else view.setUint32(entry + 8, value, little);
    });
    view.setUint32(offset + 2 + entries.length * 12, next[at] ?? 0, little);
  }
  for (const [at, data] of bytes) out.set(data, at);
  return out;
}

// A JPEG file's first bytes holding the block as its EXIF segment.
function jpeg_with(tiff) {
  const length = tiff.length + 8;
  return Uint8Array.from([0xff, 0xd8, 0xff, 0xe1, length >> 8, length & 0xff, ...Buffer.from('Exif\0\0', 'latin1'), ...tiff]);
}

const ascii = (text) => [...Buffer.from(`${text}\0`, 'latin1')];
const MAKE = 0x010f;
const MODEL = 0x0110;
const EXIF = 0x8769;
const ISO = 0x8827;
const FNUMBER = 0x829d;

describe('damaged blocks', () => {
  test('both byte orders read alike', () => {
    for (const little of [true, false]) {
      const b = block({
        little,
        dirs: { 8: [[MAKE, 2, 6, 100], [EXIF, 4, 1, 40]], 40: [[ISO, 3, 1, 800], [FNUMBER, 5, 1, 120]] },
        bytes: [[100, ascii('Maker')], [120, little ? [28, 0, 0, 0, 10, 0, 0, 0] : [0, 0, 0, 28, 0, 0, 0, 10]]],
      });
      const { tags, directories, damaged } = readTiff(b);
      assert.deepEqual(directories, [8, 40], `little=${little}`);
      assert.equal(damaged, false);
      assert.equal(tags.get(MAKE), 'Maker');
      assert.equal(cameraDetails(jpeg_with(b)).camera, 'Maker');
      assert.equal(tags.get(ISO), 800);
      assert.deepEqual(tags.get(FNUMBER), { num: 28, den: 10 });
    }
  });

  const cases = [
    {
      name: 'the EXIF pointer loops back to IFD0',
      block: block({ dirs: { 8: [[MAKE, 2, 4, 0x00636261], [EXIF, 4, 1, 8]] } }),
      directories: [8],
      tags: { [MAKE]: 'abc' },
      damaged: true,
    },
    {
      name: 'the EXIF directory points at itself and back',
      block: block({ dirs: { 8: [[EXIF, 4, 1, 40]], 40: [[EXIF, 4, 1, 40], [EXIF, 4, 1, 8], [ISO, 3, 1, 200]] } }),
      directories: [8, 40],
      tags: { [ISO]: 200 },
      damaged: true,
    },
    {
      name: 'an entry count far beyond the block',
      block: (() => {
        const b = block({ size: 40, dirs: { 8: [[ISO, 3, 1, 64]] } });
        b.set([0xff, 0xff], 8);
        return b;
      })(),
      directories: [8],
      tags: { [ISO]: 64 },
      damaged: true,
    },
    {
      name: 'value counts and offsets beyond the block',
      block: block({ size: 120, dirs: { 8: [[MAKE, 2, 0xffffffff, 20], [MODEL, 2, 40, 100], [FNUMBER, 5, 1, 116], [ISO, 3, 0x7fffffff, 8]] } }),
      directories: [8],
      tags: {},
      damaged: true,
    },
    {
      name: 'the first directory beyond the block',
      block: block({ first: 0xfffffff0 }),
      directories: [],
      tags: {},
      damaged: true,
    },
    {
      name: 'unknown field types and a zero count',
      block: block({ dirs: { 8: [[ISO, 99, 1, 5], [MAKE, 2, 0, 0], [EXIF, 2, 1, 40]] } }),
      directories: [8],
      tags: {},
      damaged: false,
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { tags, directories, damaged } = readTiff(c.block);
      assert.deepEqual(directories, c.directories, c.name);
      assert.deepEqual(Object.fromEntries(tags), c.tags, c.name);
      assert.equal(damaged, c.damaged, c.name);
      // What was read of a damaged block is not shown: it may be wrong.
      if (damaged) assert.equal(cameraDetails(jpeg_with(c.block)), null, c.name);
    });
  }

  test('a block inside a larger buffer is read only within its bounds', () => {
    // The EXIF pointer leads just past the block's end, where the buffer holds a directory.
    const whole = block({ size: 200, dirs: { 8: [[EXIF, 4, 1, 100]], 100: [[ISO, 3, 1, 3200]] } });
    const { tags, directories, damaged } = readTiff(whole.subarray(0, 100));
    assert.deepEqual(directories, [8]);
    assert.equal(tags.has(ISO), false);
    assert.equal(damaged, true);
    assert.equal(readTiff(whole).tags.get(ISO), 3200, 'the same bytes, whole, do hold it');
  });

  test('not a TIFF block: a wrong byte order mark, a wrong magic number, too short', () => {
    for (const bytes of [[0x49, 0x4d, 42, 0, 8, 0, 0, 0], [0x49, 0x49, 43, 0, 8, 0, 0, 0], [0x49, 0x49, 42, 0]]) {
      assert.equal(readTiff(Uint8Array.from(bytes)), null, String(bytes));
    }
  });

  test('JPEG segments: a length beyond the bytes cuts the block, a zero length or picture data ends the search', () => {
    const tiff = block({ size: 64, dirs: { 8: [[ISO, 3, 1, 50]] } });
    const app1 = (length) => [0xff, 0xe1, length >> 8, length & 0xff, ...Buffer.from('Exif\0\0', 'latin1')];
    const long = Uint8Array.from([0xff, 0xd8, ...app1(60000), ...tiff]);
    assert.equal(exifBlockOfJpeg(long).length, tiff.length);
    assert.equal(readTiff(exifBlockOfJpeg(long)).tags.get(ISO), 50);
    assert.equal(exifBlockOfJpeg(Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 0, 0, ...app1(72), ...tiff])), null);
    assert.equal(exifBlockOfJpeg(Uint8Array.from([0xff, 0xd8, 0xff, 0xda, 0, 2, ...app1(72), ...tiff])), null);
    const filled = Uint8Array.from([0xff, 0xd8, 0xff, 0xff, 0xd0, 0xff, 0xe0, 0, 4, 1, 2, ...app1(72), ...tiff]);
    assert.equal(readTiff(exifBlockOfJpeg(filled)).tags.get(ISO), 50, 'fill bytes and markers without a length are stepped over');
  });

  test('thousands of random changes to real blocks never throw and never read a directory twice', () => {
    let state = 0x2545f491;
    const random = (n) => {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      return (state >>> 0) % n;
    };
    const blocks = CAMERA_FILES.map(({ file }) => exifBlockOfJpeg(camera_bytes(file)).subarray(0, 2048));
    for (let round = 0; round < 3000; round += 1) {
      const b = Uint8Array.from(blocks[round % blocks.length]);
      for (let k = 0; k < 1 + random(8); k += 1) b[random(b.length)] = random(256);
      const cut = b.subarray(0, b.length - random(64));
      const tiff = readTiff(cut);
      if (tiff) assert.equal(new Set(tiff.directories).size, tiff.directories.length);
      cameraDetails(jpeg_with(cut));
    }
  });
});

test('camera names leave out a maker the model repeats', () => {
  const cases = [
    ['Canon', 'Canon PowerShot S40', 'Canon PowerShot S40'],
    ['NIKON CORPORATION', 'NIKON D800', 'NIKON D800'],
    ['Xiaomi', 'Redmi Note 9S', 'Xiaomi Redmi Note 9S'],
    ['OLYMPUS IMAGING CORP.', 'E-M5', 'OLYMPUS IMAGING CORP. E-M5'],
    [null, 'X100V', 'X100V'],
    ['Apple', null, 'Apple'],
    [null, null, null],
  ];
  for (const [make, model, expected] of cases) assert.equal(cameraName(make, model), expected, `${make} / ${model}`);
});
