#include "media/pixels.h"

#include <algorithm>
#include <climits>

namespace ql::media {
namespace {

int clamp_side(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 1, INT_MAX)); }

// numerator / denominator rounded to the nearest integer, for positive values.
std::int64_t rounded_ratio(std::int64_t numerator, std::int64_t denominator) {
  return (2 * numerator + denominator) / (2 * denominator);
}

// Fixed-length inner loops over unaliased rows let the compiler vectorise at -O2.
constexpr std::size_t kSumLanes = 16;

// The first row of a band starts the sums, the others add to them.
void add_to_sums(const std::uint8_t* __restrict row, std::uint32_t* __restrict sums, std::size_t count,
                 bool first) {
  std::size_t i = 0;
  if (first) {
    for (; i < count; ++i) sums[i] = row[i];
    return;
  }
  for (; i + kSumLanes <= count; i += kSumLanes)
    for (std::size_t j = 0; j < kSumLanes; ++j) sums[i + j] += row[i + j];
  for (; i < count; ++i) sums[i] += row[i];
}

}  // namespace

bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample) {
  if (width <= 0 || height <= 0 || width > kMaxDecodedPixels || height > kMaxDecodedPixels) return false;
  std::int64_t weight = bits_per_sample > 8 ? 2 : 1;
  return width * height * weight <= kMaxDecodedPixels;
}

Size thumbnail_size(Size full, const Box& box) {
  std::int64_t box_width = clamp_side(box.width), box_height = clamp_side(box.height);
  if (full.width <= box_width && full.height <= box_height) return full;
  // The side that overflows the box more sets the scale.
  if (std::int64_t{full.width} * box_height >= std::int64_t{full.height} * box_width)
    return {static_cast<int>(box_width),
            clamp_side(rounded_ratio(std::int64_t{full.height} * box_width, full.width))};
  return {clamp_side(rounded_ratio(std::int64_t{full.width} * box_height, full.height)),
          static_cast<int>(box_height)};
}

int whole_shrink(Size full, Size target) {
  return std::max(
      1, std::min(full.width / std::max(2 * target.width, 1), full.height / std::max(2 * target.height, 1)));
}

void flatten_onto_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
  for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    unsigned alpha = rgba[3], white = 255 * (255 - alpha) + 127;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + white) / 255);
  }
}

RowShrinker::RowShrinker(Size full, int factor)
    : full_(full), factor_(factor), column_sums_(static_cast<std::size_t>(full.width) * 3) {
  out_.size = {(full.width + factor - 1) / factor, (full.height + factor - 1) / factor};
  out_.pixels.reserve(static_cast<std::size_t>(out_.size.width) * out_.size.height * 3);
}

void RowShrinker::add_row(const std::uint8_t* rgb) {
  if (rows_seen_ == full_.height) return;
  ++rows_seen_;
  if (factor_ == 1) {
    out_.pixels.insert(out_.pixels.end(), rgb, rgb + column_sums_.size());
    return;
  }
  add_to_sums(rgb, column_sums_.data(), column_sums_.size(), band_rows_ == 0);
  if (++band_rows_ == factor_ || rows_seen_ == full_.height) emit_band();
}

void RowShrinker::emit_band() {
  for (int x0 = 0; x0 < full_.width; x0 += factor_) {
    int columns = std::min(factor_, full_.width - x0);
    std::uint64_t count = static_cast<std::uint64_t>(columns) * band_rows_;
    std::uint64_t sum[3] = {0, 0, 0};
    const std::uint32_t* column = column_sums_.data() + static_cast<std::size_t>(x0) * 3;
    for (int x = 0; x < columns; ++x, column += 3)
      for (int c = 0; c < 3; ++c) sum[c] += column[c];
    for (std::uint64_t s : sum) out_.pixels.push_back(static_cast<std::uint8_t>((s + count / 2) / count));
  }
  band_rows_ = 0;
}

RgbImage RowShrinker::take() { return std::move(out_); }

}  // namespace ql::media
