/*
 * Builds small test images as byte vectors and decodes JPEG bytes into the same form. Sample c of
 * pixel (x, y) sits at (y * width + x) * channels + c, and the functions here index or append by
 * that rule. Builders return new pictures and leave their inputs alone, so calls can be nested.
 * Decoding runs in a helper that libjpeg's error handler jumps out of, while its caller owns the
 * buffers and the cleanup.
 */
#include "support/picture.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "media/jpeg_errors.h"

namespace ql::testing {

std::vector<int> Picture::pixel(int x, int y) const {
  // The cast widens the product before int could overflow. In an RGB picture 4 wide, pixel (1, 2)
  // starts at (2 * 4 + 1) * 3 = 27.
  auto first = samples.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * channels;
  return {first, first + channels};
}

Picture solid(int width, int height, const std::vector<int>& pixel) {
  Picture picture{width, height, static_cast<int>(pixel.size()), {}};
  picture.samples.reserve(static_cast<std::size_t>(width) * height * pixel.size());
  for (std::int64_t i = 0; i < std::int64_t{width} * height; ++i)
    for (int sample : pixel) picture.samples.push_back(static_cast<std::uint8_t>(sample));
  return picture;
}

Picture stacked(const Picture& top, const Picture& bottom) {
  if (top.width != bottom.width || top.channels != bottom.channels)
    throw std::invalid_argument("stacked pictures differ in width or channels");
  // Appending is enough because rows run top to bottom and both pictures have rows of the same
  // length.
  Picture picture = top;
  picture.height += bottom.height;
  picture.samples.insert(picture.samples.end(), bottom.samples.begin(), bottom.samples.end());
  return picture;
}

Picture joined_channels(const std::vector<Picture>& parts) {
  // An empty list throws std::out_of_range here. Channels start at 0 and add up, so RGB joined
  // with grey gives 4.
  Picture picture{parts.at(0).width, parts.at(0).height, 0, {}};
  for (const Picture& part : parts) {
    if (part.width != picture.width || part.height != picture.height)
      throw std::invalid_argument("joined pictures differ in size");
    picture.channels += part.channels;
  }
  for (std::int64_t i = 0; i < std::int64_t{picture.width} * picture.height; ++i)
    for (const Picture& part : parts)
      picture.samples.insert(picture.samples.end(), part.samples.begin() + i * part.channels,
                             part.samples.begin() + (i + 1) * part.channels);
  return picture;
}

Picture noise(int width, int height, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> around(128, sigma);
  Picture picture{width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  // Clamping before the cast gathers the tails at 0 and 255; without it 260 would wrap to 4.
  for (std::uint8_t& sample : picture.samples)
    sample = static_cast<std::uint8_t>(std::clamp(std::lround(around(random)), 0L, 255L));
  return picture;
}

Picture rotated(const Picture& picture) {
  Picture turned{picture.height, picture.width, picture.channels, {}};
  turned.samples.reserve(picture.samples.size());
  for (int y = 0; y < turned.height; ++y)
    for (int x = 0; x < turned.width; ++x) {
      // Row y of the result is column y of the source, read from the bottom up. A source 3 wide
      // and 2 high has (0, 1), its bottom left, land at (0, 0).
      std::vector<int> pixel = picture.pixel(y, picture.height - 1 - x);
      turned.samples.insert(turned.samples.end(), pixel.begin(), pixel.end());
    }
  return turned;
}

Picture cropped(const Picture& picture, int left, int top, int width, int height) {
  Picture part{width, height, picture.channels, {}};
  std::size_t row_bytes = static_cast<std::size_t>(width) * picture.channels;
  for (int y = top; y < top + height; ++y) {
    // The rectangle must lie inside the picture: past the right edge the copy would run into the
    // next row.
    auto first =
        picture.samples.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + left) * picture.channels;
    part.samples.insert(part.samples.end(), first, first + static_cast<std::ptrdiff_t>(row_bytes));
  }
  return part;
}

namespace {

// libjpeg's errors jump back here, so this frame holds no object with a destructor.
bool read_jpeg(const std::string& bytes, jpeg_decompress_struct& cinfo, media::JpegErrorManager& errors,
               std::vector<std::uint8_t>& samples) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  samples.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew each
    // time.
    JSAMPROW row = samples.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

Picture decode_jpeg(const std::string& bytes) {
  // Zeroed so that the destroy call below also works when creation itself failed.
  jpeg_decompress_struct cinfo{};
  media::JpegErrorManager errors{};
  cinfo.err = media::jump_on_error(errors);
  Picture picture;
  bool ok = read_jpeg(bytes, cinfo, errors, picture.samples);
  picture.width = static_cast<int>(cinfo.output_width);
  picture.height = static_cast<int>(cinfo.output_height);
  picture.channels = cinfo.output_components;
  jpeg_destroy_decompress(&cinfo);
  if (!ok) throw std::runtime_error("not a JPEG");
  return picture;
}

}  // namespace ql::testing
