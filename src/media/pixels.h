#pragma once
// Decoded pixels as every decoder hands them over (8-bit RGB, any alpha already
// flattened onto white), the thumbnail's size, how much one decode may hold, and
// the work on rows that the decoders share.
#include <cstdint>
#include <vector>

namespace ql::media {

struct Box {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Most pixels a decoder may produce for one thumbnail: 40 Mpx of RGBA is 160 MB,
// so a header claiming more (a decompression bomb, or a panorama far beyond any
// camera) gets the placeholder instead of a decode. 16-bit samples count twice.
inline constexpr std::int64_t kMaxDecodedPixels = 40'000'000;

// True when a decoder may produce width x height pixels of `bits_per_sample`:
// a header that claims more gets the placeholder before anything is allocated.
bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample = 8);

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Packed rows of 8-bit RGB.
struct RgbImage {
  Size size;
  std::vector<std::uint8_t> pixels;
};

// What a decoder made, and the thumbnail to make from it: the image is at least
// the thumbnail's size in both directions. Each of its pixels stands for
// `shrink` x `shrink` pixels of the full image, except in the last row and
// column, which may stand for fewer.
struct DecodedImage {
  RgbImage image;
  Size thumbnail;
  Size full;
  int shrink = 1;
};

// `full` shrunk to fit the box, keeping its aspect ratio; never enlarged.
Size thumbnail_size(Size full, const Box& box);

// The whole factor by which a decoder shrinks `full` while its rows arrive:
// the largest that leaves at least twice `target` in either direction (at
// least 1), so that the Lanczos step after it still has room to filter.
int whole_shrink(Size full, Size target);

// 8-bit RGBA composed onto white as RGB.
void flatten_onto_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width);

// Shrinks an image by a whole factor while its rows arrive, averaging each
// factor x factor block (the last ones may be partial), so a decoder never holds
// more than one row of the full-size image.
class RowShrinker {
 public:
  RowShrinker(Size full, int factor);

  // The next RGB row, top to bottom, full.width pixels.
  void add_row(const std::uint8_t* rgb);
  // The shrunk image; false from done() until every row has arrived.
  bool done() const { return rows_seen_ == full_.height; }
  int factor() const { return factor_; }
  RgbImage take();

 private:
  void emit_band();

  Size full_;
  int factor_;
  int rows_seen_ = 0;
  int band_rows_ = 0;
  std::vector<std::uint32_t> column_sums_;  // per byte of a full row, over the current band
  RgbImage out_;
};

}  // namespace ql::media
