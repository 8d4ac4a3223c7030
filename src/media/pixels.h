#pragma once
// Decoded pixels as every decoder hands them over (8-bit RGB, any alpha already
// flattened onto white), the thumbnail's size, how much one decode may hold, and
// the work on rows that the decoders share.
#include <array>
#include <cstdint>
#include <vector>

namespace ql::media {

struct Box {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Most pixels a decoder may produce for one thumbnail when it decodes at a
// scale that keeps them whole (JPEG's output, WebP): 40 Mpx of RGBA is 160 MB,
// so a header claiming more (a decompression bomb, or a panorama far beyond any
// camera) gets the placeholder instead of a decode. 16-bit samples count twice.
inline constexpr std::int64_t kMaxDecodedPixels = 40'000'000;

// Most pixels a decoder may read for one thumbnail when their rows stream into
// the shrinker (PNG, GIF, BMP): its memory then follows the thumbnail, not the
// picture, and this bounds its time, a few seconds of one core at most; a
// 16,000 x 16,000 panorama passes. 16-bit samples count twice. A decode that
// must hold the whole picture is bounded by what it holds too (the decode budget).
inline constexpr std::int64_t kMaxStreamedPixels = std::int64_t{1} << 28;

// True when a decoder may produce width x height pixels of `bits_per_sample`:
// a header that claims more gets the placeholder before anything is allocated.
bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample = 8);
// The same for a decoder that streams rows into the shrinker.
bool stream_allowed(std::int64_t width, std::int64_t height, int bits_per_sample = 8);

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Whole shrink factors, one per axis: a picture of 40,000,000 x 1 shrinks
// along x only.
struct Shrink {
  int x = 1;
  int y = 1;
  friend bool operator==(const Shrink&, const Shrink&) = default;
};

// Packed rows of 8-bit RGB.
struct RgbImage {
  Size size;
  std::vector<std::uint8_t> pixels;
};

// What a decoder made, and the thumbnail to make from it: the image is at least
// the thumbnail's size in both directions. Each of its pixels stands for
// `shrink.x` x `shrink.y` pixels of the full image, except in the last row and
// column, which may stand for fewer.
struct DecodedImage {
  RgbImage image;
  Size thumbnail;
  Size full;
  Shrink shrink;
};

// `full` shrunk to fit the box, keeping its aspect ratio; never enlarged.
Size thumbnail_size(Size full, const Box& box);

// The whole factors by which a decoder shrinks `full` while its rows arrive:
// on each axis the largest that leaves at least twice `target` (at least 1),
// so that the Lanczos step after it still has room to filter, and what reaches
// that step is less than four times `target` on each axis.
Shrink whole_shrink(Size full, Size target);

// `full` after shrinking by `factors`, partial last blocks included.
Size shrunk_size(Size full, Shrink factors);

// 8-bit RGBA composed onto white as RGB.
void flatten_onto_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width);

// The colours of rows stored as one byte a pixel that picks one of 256 colours
// (a palette, or the shades of a grey picture). Each is packed into one word as
// well, red, green and blue in fields of 21 bits, so that the shrinker sums a
// block of such pixels with one addition each.
class IndexedColours {
 public:
  // Pixels one packed sum may hold before a field overflows.
  static constexpr int kMaxSummed = ((1 << 21) - 1) / 255;

  void set(int index, const std::uint8_t* rgb);
  const std::uint8_t* rgb(std::uint8_t index) const { return rgb_[index].data(); }
  std::uint64_t packed(std::uint8_t index) const { return packed_[index]; }
  // A packed sum's fields.
  static std::uint64_t red(std::uint64_t sum) { return sum & kField; }
  static std::uint64_t green(std::uint64_t sum) { return sum >> 21 & kField; }
  static std::uint64_t blue(std::uint64_t sum) { return sum >> 42; }

 private:
  static constexpr std::uint64_t kField = (1 << 21) - 1;
  std::array<std::array<std::uint8_t, 3>, 256> rgb_{};
  std::array<std::uint64_t, 256> packed_{};
};

// Indices of 1, 2 or 4 bits packed into bytes as PNG packs them, the first
// pixel in the high bits, with the packed sums of every byte's first pixels:
// the shrinker sums a block of them from a lookup or two a byte instead of one
// a pixel.
class PackedIndices {
 public:
  PackedIndices(const IndexedColours& colours, int bits);

  const IndexedColours& colours() const { return colours_; }
  int per_byte() const { return per_byte_; }
  // Pixel `i` (from 0, the high bits) of `byte`.
  std::uint8_t index(std::uint8_t byte, int i) const {
    return static_cast<std::uint8_t>(byte >> (8 - bits_ * (i + 1)) & ((1 << bits_) - 1));
  }
  // The packed sum of the first `count` (0 to per_byte()) pixels of `byte`.
  std::uint64_t first(int count, std::uint8_t byte) const {
    return first_[static_cast<std::size_t>(count) * 256 + byte];
  }

 private:
  IndexedColours colours_;
  int bits_;
  int per_byte_;
  std::vector<std::uint64_t> first_;
};

// Shrinks an image by whole factors while its pixels arrive, averaging each
// block (the last ones may be partial). It holds the shrunk image and one row
// of block sums, never a row of the full image, so a decoder may hand a long
// row over in pieces.
class RowShrinker {
 public:
  // Rows arrive from the first to the last, or from the last to the first
  // (bitmaps stored bottom-up); either way the blocks are the same.
  enum class Order { top_down, bottom_up };

  RowShrinker(Size full, Shrink factors, Order order = Order::top_down);

  // The next whole row of RGB, full.width pixels.
  void add_row(const std::uint8_t* rgb) { add_pixels(rgb, full_.width); }
  // The next `count` RGB pixels of the current row; a row ends once it has
  // full.width of them and the next one begins. Pixels past the last row are dropped.
  void add_pixels(const std::uint8_t* rgb, std::int64_t count);
  // `count` pixels of one colour, the same as add_pixels with that many copies.
  void add_run(const std::uint8_t* rgb, std::int64_t count);
  // `count` pixels given by their indices into `colours`, the same as add_pixels
  // with their colours.
  void add_indexed(const std::uint8_t* indices, std::int64_t count, const IndexedColours& colours);
  // `count` pixels of the current row, from its first, packed in `bytes`.
  void add_packed(const std::uint8_t* bytes, std::int64_t count, const PackedIndices& indices);
  // The shrunk image; false from done() until every row has arrived.
  bool done() const { return rows_seen_ == full_.height; }
  Shrink factors() const { return factors_; }
  RgbImage take();

  // Bytes a shrinker of `full` by `factors` holds at most.
  static std::int64_t bytes_held(Size full, Shrink factors);

 private:
  // `count` pixels from `pixels` (pixels.cpp: RGB, a run, indexed).
  template <class Pixels>
  void add(Pixels pixels, std::int64_t count);
  void end_row();
  void emit_band();

  Size full_;
  Shrink factors_;
  Order order_;
  Size out_size_;
  int rows_seen_ = 0;
  int x_ = 0;                             // next pixel of the current row
  int band_rows_ = 0;                     // rows summed into the current band
  std::vector<std::uint64_t> band_sums_;  // per byte of a shrunk row
  // Per pixel of a shrunk row, indexed pixels' sums packed (IndexedColours),
  // when a block's pixels fit one packed sum; added to band_sums_ when the band ends.
  std::vector<std::uint64_t> band_packed_;
  bool band_sums_used_ = false;  // in the current band
  RgbImage out_;
};

}  // namespace ql::media
