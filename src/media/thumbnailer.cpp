#include "media/thumbnailer.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "media/image_decoder.h"
#include "media/jpeg_errors.h"

namespace ql::media {
namespace {

constexpr int kThumbnailQuality = 85;
constexpr int kPlaceholderQuality = 80;
constexpr int kPlaceholderGrey = 235;

// The last step to the thumbnail's size is a separable Lanczos-3 filter.
constexpr double kLobes = 3;
// Fixed-length inner loops over unaliased rows let the compiler vectorise at -O2.
constexpr std::size_t kLanes = 16;

// Four floats at once: one RGB pixel and a lane to spare.
typedef float Pixel4 __attribute__((vector_size(16)));

double lanczos(double x) {
  if (x == 0) return 1;
  if (x <= -kLobes || x >= kLobes) return 0;
  double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position along one axis: the first input pixel it draws on
// and the normalised weights of the following ones.
struct Filter {
  int taps = 0;  // weights per output position, zero-padded
  std::vector<int> first, count;
  std::vector<float> weights;
};

Filter lanczos_filter(int in_size, double extent, int out_size) {
  double scale = extent / out_size;
  double widening = std::max(scale, 1.0);  // shrinking widens the filter against aliasing
  double support = kLobes * widening;
  Filter filter;
  filter.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  filter.first.resize(out_size);
  filter.count.resize(out_size);
  filter.weights.assign(static_cast<std::size_t>(out_size) * filter.taps, 0);
  for (int x = 0; x < out_size; ++x) {
    double centre = (x + 0.5) * scale;
    int low = std::max(static_cast<int>(centre - support + 0.5), 0);
    int high = std::min(static_cast<int>(centre + support + 0.5), in_size);
    int count = std::min(high - low, filter.taps);
    float* weights = &filter.weights[static_cast<std::size_t>(x) * filter.taps];
    double sum = 0;
    for (int i = 0; i < count; ++i)
      sum += weights[i] = static_cast<float>(lanczos((low + i - centre + 0.5) / widening));
    for (int i = 0; i < count && sum != 0; ++i) weights[i] = static_cast<float>(weights[i] / sum);
    filter.first[x] = low;
    filter.count[x] = std::max(count, 0);
  }
  return filter;
}

void add_weighted(const std::uint8_t* __restrict row, float weight, float* __restrict sums,
                  std::size_t count) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) sums[i + j] += weight * row[i + j];
  for (; i < count; ++i) sums[i] += weight * row[i];
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// `image` resampled to `out`. The image's pixels span `extent_width` x
// `extent_height` of its own pixels (a partial last column or row makes it a
// little larger than that), so the result keeps the full image's framing.
// Written here: no linked library resamples, and a general image library's
// resize of a memory image took several times longer on thumbnail sizes.
RgbImage resample_lanczos(const RgbImage& image, double extent_width, double extent_height, Size out) {
  Filter columns = lanczos_filter(image.size.width, extent_width, out.width);
  Filter rows = lanczos_filter(image.size.height, extent_height, out.height);
  std::size_t in_stride = static_cast<std::size_t>(image.size.width) * 3;
  // One input-width row filtered vertically; a spare float lets the last pixel load four lanes.
  std::vector<float> line(in_stride + 1);
  RgbImage result{out, std::vector<std::uint8_t>(static_cast<std::size_t>(out.width) * out.height * 3)};
  std::uint8_t* target = result.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    const float* row_weights = &rows.weights[static_cast<std::size_t>(y) * rows.taps];
    for (int i = 0; i < rows.count[y]; ++i)
      add_weighted(image.pixels.data() + static_cast<std::size_t>(rows.first[y] + i) * in_stride,
                   row_weights[i], line.data(), in_stride);
    for (int x = 0; x < out.width; ++x, target += 3) {
      const float* weights = &columns.weights[static_cast<std::size_t>(x) * columns.taps];
      const float* source = line.data() + static_cast<std::size_t>(columns.first[x]) * 3;
      Pixel4 sum{};
      for (int i = 0; i < columns.count[x]; ++i, source += 3) {
        Pixel4 pixel;
        std::memcpy(&pixel, source, sizeof pixel);
        sum += pixel * weights[i];
      }
      for (int c = 0; c < 3; ++c) target[c] = to_byte(sum[c]);
    }
  }
  return result;
}

struct JpegEncode {
  jpeg_compress_struct cinfo{};
  JpegErrorManager errors{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

// Rows to encode: row y starts at `first + y * stride`; a stride of 0 repeats one row.
struct RgbRows {
  Size size;
  const std::uint8_t* first = nullptr;
  std::size_t stride = 0;
};

// Runs libjpeg over the whole image. Its errors jump back here, so this frame
// holds no object with a destructor; everything lives in `e`.
bool run_libjpeg(JpegEncode& e, const RgbRows& rows, int quality) {
  if (setjmp(e.errors.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  jpeg_mem_dest(&e.cinfo, &e.out, &e.out_size);
  e.cinfo.image_width = static_cast<JDIMENSION>(rows.size.width);
  e.cinfo.image_height = static_cast<JDIMENSION>(rows.size.height);
  e.cinfo.input_components = 3;
  e.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, quality, TRUE);
  jpeg_start_compress(&e.cinfo, TRUE);
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    auto row = const_cast<JSAMPROW>(rows.first + rows.stride * e.cinfo.next_scanline);
    jpeg_write_scanlines(&e.cinfo, &row, 1);
  }
  jpeg_finish_compress(&e.cinfo);
  return true;
}

// Baseline JPEG with the library's defaults (JFIF, 4:2:0 chroma) at `quality`
// (1 to 100), straight from memory. Throws std::runtime_error when the library
// reports an error.
std::string encode_jpeg(const RgbRows& rows, int quality) {
  JpegEncode e;
  e.cinfo.err = jump_on_error(e.errors);
  struct Release {
    JpegEncode& e;
    ~Release() {
      jpeg_destroy_compress(&e.cinfo);
      std::free(e.out);
    }
  } release{e};
  if (!run_libjpeg(e, rows, quality)) throw std::runtime_error("JPEG encoding failed");
  return std::string(reinterpret_cast<const char*>(e.out), e.out_size);
}

std::string encode_jpeg(const RgbImage& image, int quality) {
  return encode_jpeg(RgbRows{image.size, image.pixels.data(), static_cast<std::size_t>(image.size.width) * 3},
                     quality);
}

// The decoded pixels brought to the thumbnail's size. The scale is the full
// image's to the thumbnail's, so that a partial last row or column of shrunk
// pixels does not stretch the picture.
RgbImage resized(const DecodedImage& decoded) {
  double extent_width = static_cast<double>(decoded.full.width) / decoded.shrink.x;
  double extent_height = static_cast<double>(decoded.full.height) / decoded.shrink.y;
  return resample_lanczos(decoded.image, extent_width, extent_height, decoded.thumbnail);
}

}  // namespace

std::int64_t bytes_after_decoding(Size full, Shrink factors, Size thumbnail) {
  Size shrunk = shrunk_size(full, factors);
  // The Lanczos step: one filtered row of floats, the weights of both axes
  // (at most 2 * ceil(3 * 4) + 1 taps, since the shrunk image is less than
  // four times the thumbnail) and the result; the encoder: its rows and at
  // most the raw size in output.
  constexpr std::int64_t kMaxTaps = 25;
  std::int64_t lanczos = (std::int64_t{shrunk.width} * 3 + 1) * 4 +
                         (std::int64_t{thumbnail.width} + thumbnail.height) * (kMaxTaps * 4 + 8);
  std::int64_t thumbnail_bytes = std::int64_t{thumbnail.width} * thumbnail.height * 3;
  std::int64_t encoder = std::int64_t{thumbnail.width} * 3 * 16 + thumbnail_bytes;
  return RowShrinker::bytes_held(full, factors) + lanczos + thumbnail_bytes + encoder + kDecoderOverheadBytes;
}

std::string thumbnail_jpeg(const DecodedImage& decoded) {
  if (decoded.image.size == decoded.thumbnail) return encode_jpeg(decoded.image, kThumbnailQuality);
  return encode_jpeg(resized(decoded), kThumbnailQuality);
}

namespace {

std::optional<std::string> thumbnail_within(int fd, const Box& box, DecodeBudget::Lease& memory) {
  try {
    std::optional<DecodedImage> decoded = decode_for_thumbnail(fd, box, memory);
    if (!decoded) return std::nullopt;
    return thumbnail_jpeg(*decoded);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> make_thumbnail(int fd, const Box& box, DecodeBudget& budget) {
  DecodeBudget::Lease memory(budget);
  return thumbnail_within(fd, box, memory);
}

ThumbnailAttempt attempt_thumbnail(int fd, const Box& box, bool may_wait, DecodeBudget& budget) {
  DecodeBudget::Lease memory(budget, std::chrono::milliseconds(0));
  ThumbnailAttempt attempt;
  attempt.jpeg = thumbnail_within(fd, box, memory);
  // The next attempt decodes anew, so it needs the whole share again.
  if (!attempt.jpeg && may_wait && memory.short_of() > 0)
    attempt.room_needed = memory.held() + memory.short_of();
  return attempt;
}

std::string generated_placeholder(const Box& box) {
  // Checked before the row is made: a JPEG holds no larger side anyway.
  if (box.width <= 0 || box.height <= 0 || box.width > JPEG_MAX_DIMENSION || box.height > JPEG_MAX_DIMENSION)
    throw std::runtime_error("placeholder size beyond JPEG's limits");
  Size size{static_cast<int>(box.width), static_cast<int>(box.height)};
  std::vector<std::uint8_t> grey_row(static_cast<std::size_t>(size.width) * 3, kPlaceholderGrey);
  return encode_jpeg(RgbRows{size, grey_row.data(), 0}, kPlaceholderQuality);
}

}  // namespace ql::media
