#include "media/pixels.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ql::media {
namespace {

// The lower bound keeps very thin pictures visible: 10000 x 10 in a 256 box gives a height of
// 0.256, which rounds to 0 and becomes 1.
int clamp_side(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 1, INT_MAX)); }

// numerator / denominator rounded to the nearest integer, for positive values.
std::int64_t rounded_ratio(std::int64_t numerator, std::int64_t denominator) {
  // Both terms are doubled so that half an odd denominator stays exact: 5 / 3 becomes 13 / 6 = 2.
  return (2 * numerator + denominator) / (2 * denominator);
}

// 4000 pixels for a target of 256 give 4000 / 512 = 7, leaving 572. A side shorter than twice its
// target divides to 0, hence the floor of 1.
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
  // Height sets the scale here: 3000 x 4000 in a 256 x 256 box becomes 192 x 256.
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
    // The 127 rounds the division by 255 to nearest; at alpha 0 the result is exactly 255,
    // whatever the colour.
    unsigned alpha = rgba[3], white = 255 * (255 - alpha) + 127;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + white) / 255);
  }
}

RowShrinker::RowShrinker(Size full, Shrink factors, Order order)
    : full_(full), factors_(factors), order_(order), out_size_(shrunk_size(full, factors)) {
  if (factors_.x > 1 || factors_.y > 1) band_sums_.assign(static_cast<std::size_t>(out_size_.width) * 3, 0);
  if (!band_sums_.empty() && std::int64_t{factors_.x} * factors_.y <= IndexedColours::kMaxSummed)
    band_packed_.assign(static_cast<std::size_t>(out_size_.width), 0);
  out_.size = out_size_;
  out_.pixels.resize(static_cast<std::size_t>(out_size_.width) * out_size_.height * 3);
}

std::int64_t RowShrinker::bytes_held(Size full, Shrink factors) {
  Size out = shrunk_size(full, factors);
  return std::int64_t{out.width} * out.height * 3 + std::int64_t{out.width} * 4 * 8;
}

void IndexedColours::set(int index, const std::uint8_t* rgb) {
  std::memcpy(rgb_[index].data(), rgb, 3);
  packed_[index] = std::uint64_t{rgb[0]} | std::uint64_t{rgb[1]} << 21 | std::uint64_t{rgb[2]} << 42;
}

PackedIndices::PackedIndices(const IndexedColours& colours, int bits)
    : colours_(colours),
      bits_(bits),
      per_byte_(8 / bits),
      first_(static_cast<std::size_t>(per_byte_ + 1) * 256) {
  for (int byte = 0; byte < 256; ++byte)
    for (int count = 1; count <= per_byte_; ++count)
      first_[static_cast<std::size_t>(count) * 256 + byte] =
          first(count - 1, static_cast<std::uint8_t>(byte)) +
          colours_.packed(index(static_cast<std::uint8_t>(byte), count - 1));
}

namespace {

// What RowShrinker::add reads: each kind of source copies its next pixels as
// RGB, or adds them up into one block's sums (`sums`, one a colour, and
// `packed`, when not null, for indexed pixels), and moves past them.
struct RgbPixels {
  static constexpr bool kIndexed = false;
  const std::uint8_t* rgb;
  void copy(std::uint8_t* out, int count) {
    std::memcpy(out, rgb, static_cast<std::size_t>(count) * 3);
    rgb += static_cast<std::size_t>(count) * 3;
  }
  void sum(std::uint64_t* block, std::uint64_t*, int count) {
    std::uint64_t red = 0, green = 0, blue = 0;
    for (int i = 0; i < count; ++i, rgb += 3) {
      red += rgb[0];
      green += rgb[1];
      blue += rgb[2];
    }
    block[0] += red;
    block[1] += green;
    block[2] += blue;
  }
};

struct RunPixels {
  static constexpr bool kIndexed = false;
  const std::uint8_t* rgb;
  void copy(std::uint8_t* out, int count) {
    for (int i = 0; i < count; ++i, out += 3) std::memcpy(out, rgb, 3);
  }
  void sum(std::uint64_t* block, std::uint64_t*, int count) {
    for (int c = 0; c < 3; ++c) block[c] += std::uint64_t{rgb[c]} * static_cast<std::uint64_t>(count);
  }
};

// `count` pixels of an indexed source, summed packed, into a block: into its
// packed sum when it has one (then its pixels fit one), else into its sums.
template <class Source>
void add_packed_sums(Source& source, std::uint64_t* block, std::uint64_t* packed, int count) {
  if (packed) {
    *packed += source.packed_sum(count);
    return;
  }
  while (count > 0) {
    int n = std::min(count, IndexedColours::kMaxSummed);
    std::uint64_t sum = source.packed_sum(n);
    block[0] += IndexedColours::red(sum);
    block[1] += IndexedColours::green(sum);
    block[2] += IndexedColours::blue(sum);
    count -= n;
  }
}

struct IndexedPixels {
  static constexpr bool kIndexed = true;
  const std::uint8_t* index;
  const IndexedColours& colours;
  void copy(std::uint8_t* out, int count) {
    for (int i = 0; i < count; ++i, out += 3) std::memcpy(out, colours.rgb(index[i]), 3);
    index += count;
  }
  void sum(std::uint64_t* block, std::uint64_t* packed, int count) {
    add_packed_sums(*this, block, packed, count);
  }
  // The next `blocks` blocks of `width` pixels, each into its packed sum.
  void sum_blocks(std::uint64_t* packed, int blocks, int width) {
    for (int block = 0; block < blocks; ++block) packed[block] += packed_sum(width);
  }
  // The next `count` pixels (at most IndexedColours::kMaxSummed) summed packed.
  std::uint64_t packed_sum(int count) {
    // Two sums side by side, each its own chain of additions.
    std::uint64_t even = 0, odd = 0;
    int i = 0;
    for (; i + 1 < count; i += 2) {
      even += colours.packed(index[i]);
      odd += colours.packed(index[i + 1]);
    }
    if (i < count) even += colours.packed(index[i]);
    index += count;
    return even + odd;
  }
};

// Fixed at compile time, the pixels a byte holds make the sums' loops straight code.
template <int kPerByte>
struct PackedPixels {
  static constexpr bool kIndexed = true;
  const std::uint8_t* byte;
  const PackedIndices& indices;
  int taken = 0;  // pixels of *byte already read
  void copy(std::uint8_t* out, int count) {
    for (int i = 0; i < count; ++i, out += 3) {
      std::memcpy(out, indices.colours().rgb(indices.index(*byte, taken)), 3);
      if (++taken == kPerByte) {
        taken = 0;
        ++byte;
      }
    }
  }
  void sum(std::uint64_t* block, std::uint64_t* packed, int count) {
    add_packed_sums(*this, block, packed, count);
  }
  // The next `blocks` blocks of `width` pixels, each into its packed sum.
  void sum_blocks(std::uint64_t* packed, int blocks, int width) {
    for (int block = 0; block < blocks; ++block) packed[block] += packed_sum(width);
  }
  // The pixels from pixel `begin_taken` of `begin` to pixel `end_taken` of
  // `end` summed packed: the bytes' sums up to where the pixels end, less those
  // before they begin (modulo 2^64, the difference is exact).
  std::uint64_t sum_between(const std::uint8_t* begin, int begin_taken, const std::uint8_t* end,
                            int end_taken) const {
    std::uint64_t sum = 0 - indices.first(begin_taken, *begin);
    for (; begin < end; ++begin) sum += indices.first(kPerByte, *begin);
    if (end_taken > 0) sum += indices.first(end_taken, *end);  // never a byte past the pixels
    return sum;
  }
  // The next `count` pixels (at most IndexedColours::kMaxSummed) summed packed.
  std::uint64_t packed_sum(int count) {
    int end = taken + count;
    std::uint64_t sum = sum_between(byte, taken, byte + end / kPerByte, end % kPerByte);
    byte += end / kPerByte;
    taken = end % kPerByte;
    return sum;
  }
};

// sum / count rounded to the nearest, for a sum of at most 255 * count: a
// multiplication by the reciprocal, exact for numerators of 32 bits, instead of
// a division for every byte of the shrunk image.
class Average {
 public:
  explicit Average(std::uint64_t count)
      : count_(count), reciprocal_(count > 1 && count < kMostCount ? UINT64_MAX / count + 1 : 0) {}

  std::uint8_t operator()(std::uint64_t sum) const {
    std::uint64_t numerator = sum + count_ / 2;
    if (reciprocal_ == 0) return static_cast<std::uint8_t>(numerator / count_);
    return static_cast<std::uint8_t>(static_cast<unsigned __int128>(reciprocal_) * numerator >> 64);
  }

 private:
  // Keeps 255 * count + count / 2 within 32 bits.
  static constexpr std::uint64_t kMostCount = 1 << 24;
  std::uint64_t count_;
  std::uint64_t reciprocal_;
};

}  // namespace

void RowShrinker::add_pixels(const std::uint8_t* rgb, std::int64_t count) { add(RgbPixels{rgb}, count); }

void RowShrinker::add_run(const std::uint8_t* rgb, std::int64_t count) { add(RunPixels{rgb}, count); }

void RowShrinker::add_indexed(const std::uint8_t* indices, std::int64_t count,
                              const IndexedColours& colours) {
  add(IndexedPixels{indices, colours}, count);
}

void RowShrinker::add_packed(const std::uint8_t* bytes, std::int64_t count, const PackedIndices& indices) {
  switch (indices.per_byte()) {
    case 8:
      return add(PackedPixels<8>{bytes, indices}, count);
    case 4:
      return add(PackedPixels<4>{bytes, indices}, count);
    default:
      return add(PackedPixels<2>{bytes, indices}, count);
  }
}

template <class Pixels>
void RowShrinker::add(Pixels pixels, std::int64_t count) {
  while (count > 0 && !done()) {
    int take = static_cast<int>(std::min<std::int64_t>(count, full_.width - x_));
    count -= take;
    if (band_sums_.empty()) {  // nothing to average: the pixels are the shrunk row
      int row = order_ == Order::top_down ? rows_seen_ : full_.height - 1 - rows_seen_;
      pixels.copy(out_.pixels.data() + (static_cast<std::size_t>(row) * full_.width + x_) * 3, take);
      x_ += take;
    } else {
      // The first block may be one a previous call began; the others are whole
      // but for the last.
      auto first = static_cast<std::size_t>(x_ / factors_.x);
      std::uint64_t* block = band_sums_.data() + first * 3;
      std::uint64_t* packed = band_packed_.empty() ? nullptr : band_packed_.data() + first;
      band_sums_used_ = band_sums_used_ || !Pixels::kIndexed || !packed;
      const int width = factors_.x;
      for (int room = width - x_ % width; take > 0; room = width) {
        if constexpr (Pixels::kIndexed) {
          if (packed && room == width && take >= 2 * width) {  // a run of whole blocks
            int blocks = take / width;
            pixels.sum_blocks(packed, blocks, width);
            packed += blocks;
            block += 3 * static_cast<std::size_t>(blocks);
            x_ += blocks * width;
            take -= blocks * width;
            continue;
          }
        }
        int in_block = std::min(take, room);
        pixels.sum(block, packed, in_block);
        if (packed) ++packed;
        block += 3;
        x_ += in_block;
        take -= in_block;
      }
    }
    if (x_ == full_.width) end_row();
  }
}

void RowShrinker::end_row() {
  // Must be read before rows_seen_ advances; emit_band runs after that and so subtracts one more.
  int row = order_ == Order::top_down ? rows_seen_ : full_.height - 1 - rows_seen_;
  ++rows_seen_;
  x_ = 0;
  if (band_sums_.empty()) return;
  ++band_rows_;
  // A band ends at its last row in arrival order: its bottom row top-down, its top row bottom-up.
  int band = row / factors_.y;
  // With 10 rows and a factor of 4, the short band is rows 8 and 9: top-down it ends at row 9,
  // bottom-up at row 8.
  bool band_ends = order_ == Order::top_down ? (row + 1) % factors_.y == 0 || row + 1 == full_.height
                                             : row == band * factors_.y;
  if (band_ends) emit_band();
}

void RowShrinker::emit_band() {
  int row = order_ == Order::top_down ? rows_seen_ - 1 : full_.height - rows_seen_;
  std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(row / factors_.y) * out_size_.width * 3;
  auto rows = static_cast<std::uint64_t>(band_rows_);
  // Every block is factors_.x columns wide but perhaps the last.
  int last = out_size_.width - 1;
  const Average whole(static_cast<std::uint64_t>(factors_.x) * rows);
  const Average last_block(static_cast<std::uint64_t>(full_.width - last * factors_.x) * rows);
  // Indexed pixels leave the sums unused when their blocks' sums fit packed ones.
  const std::uint64_t* sums = band_sums_used_ ? band_sums_.data() : nullptr;
  const std::uint64_t* packed = band_packed_.empty() ? nullptr : band_packed_.data();
  for (int block = 0; block <= last; ++block, out += 3) {
    const Average& average = block < last ? whole : last_block;
    std::uint64_t red = 0, green = 0, blue = 0;
    if (sums) {
      red = sums[3 * block];
      green = sums[3 * block + 1];
      blue = sums[3 * block + 2];
    }
    if (packed) {
      red += IndexedColours::red(packed[block]);
      green += IndexedColours::green(packed[block]);
      blue += IndexedColours::blue(packed[block]);
    }
    out[0] = average(red);
    out[1] = average(green);
    out[2] = average(blue);
  }
  if (sums) std::fill(band_sums_.begin(), band_sums_.end(), 0);
  std::fill(band_packed_.begin(), band_packed_.end(), 0);
  band_sums_used_ = false;
  band_rows_ = 0;
}

// Gives the pixels away, so call it once, after done(); bands not yet emitted are still zero
// bytes.
RgbImage RowShrinker::take() { return std::move(out_); }

}  // namespace ql::media
