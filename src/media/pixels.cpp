#include "media/pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ql::media {
namespace {

int clamp_side(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 1, INT_MAX)); }

// numerator / denominator rounded to the nearest integer, for positive values.
std::int64_t rounded_ratio(std::int64_t numerator, std::int64_t denominator) {
  return (2 * numerator + denominator) / (2 * denominator);
}

int axis_shrink(int full, int target) { return std::max(1, full / std::max(2 * target, 1)); }

// Each side is checked first, so that the product cannot overflow.
bool within(std::int64_t width, std::int64_t height, int bits_per_sample, std::int64_t most) {
  if (width <= 0 || height <= 0 || width > most || height > most) return false;
  std::int64_t weight = bits_per_sample > 8 ? 2 : 1;
  return width * height * weight <= most;
}

}  // namespace

bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample) {
  return within(width, height, bits_per_sample, kMaxDecodedPixels);
}

bool stream_allowed(std::int64_t width, std::int64_t height, int bits_per_sample) {
  return within(width, height, bits_per_sample, kMaxStreamedPixels);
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

Shrink whole_shrink(Size full, Size target) {
  return {axis_shrink(full.width, target.width), axis_shrink(full.height, target.height)};
}

Size shrunk_size(Size full, Shrink factors) {
  return {(full.width + factors.x - 1) / factors.x, (full.height + factors.y - 1) / factors.y};
}

void flatten_onto_white(const std::uint8_t* rgba, std::uint8_t* rgb, int width) {
  for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    unsigned alpha = rgba[3], white = 255 * (255 - alpha) + 127;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + white) / 255);
  }
}

RowShrinker::RowShrinker(Size full, Shrink factors, Order order)
    : full_(full), factors_(factors), order_(order), out_size_(shrunk_size(full, factors)) {
  if (factors_.x > 1 || factors_.y > 1) band_sums_.assign(static_cast<std::size_t>(out_size_.width) * 3, 0);
  out_.size = out_size_;
  out_.pixels.resize(static_cast<std::size_t>(out_size_.width) * out_size_.height * 3);
}

std::int64_t RowShrinker::bytes_held(Size full, Shrink factors) {
  Size out = shrunk_size(full, factors);
  return std::int64_t{out.width} * out.height * 3 + std::int64_t{out.width} * 3 * 8;
}

void RowShrinker::add_pixels(const std::uint8_t* rgb, std::int64_t count) { add(rgb, count, false); }

void RowShrinker::add_run(const std::uint8_t* rgb, std::int64_t count) { add(rgb, count, true); }

void RowShrinker::add(const std::uint8_t* rgb, std::int64_t count, bool repeated) {
  const std::size_t step = repeated ? 0 : 3;
  while (count > 0 && !done()) {
    int take = static_cast<int>(std::min<std::int64_t>(count, full_.width - x_));
    count -= take;
    if (band_sums_.empty()) {  // nothing to average: the pixels are the shrunk row
      int row = order_ == Order::top_down ? rows_seen_ : full_.height - 1 - rows_seen_;
      std::uint8_t* out = out_.pixels.data() + (static_cast<std::size_t>(row) * full_.width + x_) * 3;
      if (repeated) {
        for (int i = 0; i < take; ++i, out += 3) std::memcpy(out, rgb, 3);
      } else {
        std::memcpy(out, rgb, static_cast<std::size_t>(take) * 3);
      }
      rgb += step * static_cast<std::size_t>(take);
      x_ += take;
    } else {
      while (take > 0) {
        int in_block = std::min(take, factors_.x - x_ % factors_.x);
        add_to_block(rgb, in_block, repeated);
        rgb += step * static_cast<std::size_t>(in_block);
        take -= in_block;
      }
    }
    if (x_ == full_.width) end_row();
  }
}

void RowShrinker::add_to_block(const std::uint8_t* rgb, int count, bool repeated) {
  std::uint64_t sum[3] = {0, 0, 0};
  if (repeated) {
    for (int c = 0; c < 3; ++c) sum[c] = std::uint64_t{rgb[c]} * static_cast<std::uint64_t>(count);
  } else {
    for (int i = 0; i < count; ++i, rgb += 3)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
  }
  std::uint64_t* block = band_sums_.data() + static_cast<std::size_t>(x_ / factors_.x) * 3;
  for (int c = 0; c < 3; ++c) block[c] += sum[c];
  x_ += count;
}

void RowShrinker::end_row() {
  int row = order_ == Order::top_down ? rows_seen_ : full_.height - 1 - rows_seen_;
  ++rows_seen_;
  x_ = 0;
  if (band_sums_.empty()) return;
  ++band_rows_;
  // A band ends at its last row in arrival order: its bottom row top-down, its top row bottom-up.
  int band = row / factors_.y;
  bool band_ends = order_ == Order::top_down ? (row + 1) % factors_.y == 0 || row + 1 == full_.height
                                             : row == band * factors_.y;
  if (band_ends) emit_band();
}

void RowShrinker::emit_band() {
  int row = order_ == Order::top_down ? rows_seen_ - 1 : full_.height - rows_seen_;
  std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(row / factors_.y) * out_size_.width * 3;
  for (int block = 0; block < out_size_.width; ++block) {
    int columns = std::min(factors_.x, full_.width - block * factors_.x);
    std::uint64_t count = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(band_rows_);
    for (int c = 0; c < 3; ++c, ++out) {
      std::uint64_t& sum = band_sums_[static_cast<std::size_t>(block) * 3 + c];
      *out = static_cast<std::uint8_t>((sum + count / 2) / count);
      sum = 0;
    }
  }
  band_rows_ = 0;
}

RgbImage RowShrinker::take() { return std::move(out_); }

}  // namespace ql::media
