#pragma once
// Image files of pictures, made as the tests need them so that no binary fixture
// lives in the tree: JPEG, PNG and WebP by their own libraries (libjpeg-turbo,
// libspng, libwebp), GIF and a plain TIFF written here. Each throws
// std::runtime_error when its library refuses the picture.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/picture.h"

namespace ql::testing {

struct JpegOptions {
  int quality = 75;
  bool progressive = false;
  int orientation = 0;  // the EXIF orientation tag's value; 0: no EXIF
};

// Grey, RGB with 4:2:0 chroma, or CMYK from four channels of ink (stored
// inverted under the Adobe marker that libjpeg writes, as image editors do).
std::string jpeg_file(const Picture& picture, const JpegOptions& options = {});

// The same from rows made one at a time, for a picture too large to hold:
// `fill(y, row)` writes the samples of row y.
using RowFill = std::function<void(int y, std::uint8_t* row)>;
std::string jpeg_file(int width, int height, int channels, const RowFill& fill,
                      const JpegOptions& options = {});

struct PngOptions {
  bool interlaced = false;    // Adam7
  bool sixteen_bits = false;  // each sample v stored as v * 257
  bool palette = false;       // the picture's colours (at most 256) as PLTE, with tRNS if any is not opaque
};

std::string png_file(const Picture& picture, const PngOptions& options = {});

struct WebpOptions {
  int quality = 75;
  bool lossless = false;
};

// Grey becomes RGB; an alpha channel is kept.
std::string webp_file(const Picture& picture, const WebpOptions& options = {});
// An animation of frames of one size, a tenth of a second each, lossy.
std::string animated_webp_file(const std::vector<Picture>& frames, const WebpOptions& options = {});

struct GifOptions {
  int bits = 8;  // the global colour table holds 2^bits colours
  bool interlaced = false;
};

// Frames of one size (grey or RGB), a tenth of a second each. Every colour of
// the frames is in the colour table, so the file holds the pictures exactly;
// throws std::invalid_argument when they have more than 2^bits colours. The
// LZW codes start afresh whenever the code table fills.
std::string gif_file(const std::vector<Picture>& frames, const GifOptions& options = {});

// A baseline TIFF of one uncompressed strip, grey or RGB.
std::string tiff_file(const Picture& picture);

// GIF's variable-width codes as the format stores them: packed low bits first,
// in data sub-blocks that an empty one ends.
class GifCodeStream {
 public:
  void put(int code, int bits);
  // Every code put, the last byte padded with zeros.
  std::string finish();

 private:
  std::string bytes_;
  std::uint32_t pending_ = 0;
  int pending_bits_ = 0;
};

// The rows of a GIF frame in the order it stores them.
std::vector<int> gif_row_order(int height, bool interlaced);

}  // namespace ql::testing
