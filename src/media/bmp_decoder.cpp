#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "media/image_decoder.h"

namespace ql::media {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sides, 3-byte palette entries
constexpr std::uint32_t kInfoHeaderBytes = 40;
// OS/2 2.x: the basic header's fields, cut short after the bit count or
// followed by fields of its own; no masks, and compressions above RLE4 mean
// other things (Huffman, RLE24) that are not read here.
constexpr std::uint32_t kOs2ShortHeaderBytes = 16, kOs2HeaderBytes = 64;
constexpr std::uint32_t kLargestHeaderBytes = 124;  // version 5
// Compression field values.
constexpr std::uint32_t kPlain = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Rows are read and converted this many pixels at a time (a multiple of 8, so
// that a piece of a 1- or 4-bit row starts on a whole byte): a row of any
// length costs a few hundred kB.
constexpr int kPiecePixels = 16 * 1024;

// One channel of a packed 16- or 32-bit pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

struct Layout {
  Size size;
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = kPlain;
  std::uint64_t pixel_offset = 0;
  std::array<std::uint32_t, 3> masks{};
  std::vector<std::uint8_t> palette;  // RGB triples
  std::size_t stride() const { return (static_cast<std::size_t>(size.width) * bits + 31) / 32 * 4; }
};

bool read_palette(ByteStream& in, std::uint64_t offset, std::uint32_t entry_bytes, std::uint32_t used,
                  Layout& layout) {
  std::uint32_t count = std::min<std::uint32_t>(used ? used : 1u << layout.bits, 1u << layout.bits);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * entry_bytes);
  if (in.read_at(offset, raw.data(), raw.size()) != raw.size()) return false;
  // Indices beyond the palette stay black.
  layout.palette.assign(256 * 3, 0);
  for (std::uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) layout.palette[i * 3 + c] = raw[i * entry_bytes + 2 - c];
  return true;
}

std::optional<Layout> read_layout(ByteStream& in) {
  std::array<std::uint8_t, kFileHeaderBytes + kLargestHeaderBytes + 16> head{};
  std::size_t got = in.read_at(0, head.data(), head.size());
  if (got < kFileHeaderBytes + 4 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  const std::uint8_t* info = head.data() + kFileHeaderBytes;
  std::uint32_t header_bytes = le32(info);
  if (got < kFileHeaderBytes + std::min<std::size_t>(header_bytes, kLargestHeaderBytes)) return std::nullopt;
  Layout layout;
  layout.pixel_offset = le32(head.data() + 10);
  std::uint32_t colours_used = 0;
  std::int64_t height = 0;
  if (header_bytes == kCoreHeaderBytes) {
    layout.size.width = static_cast<int>(le16(info + 4));
    height = le16(info + 6);
    layout.bits = static_cast<int>(le16(info + 10));
  } else if (header_bytes == kOs2ShortHeaderBytes || header_bytes == kInfoHeaderBytes || header_bytes == 52 ||
             header_bytes == 56 || header_bytes == kOs2HeaderBytes || header_bytes == 108 ||
             header_bytes == kLargestHeaderBytes) {
    layout.size.width = static_cast<std::int32_t>(le32(info + 4));
    height = static_cast<std::int32_t>(le32(info + 8));
    layout.bits = static_cast<int>(le16(info + 14));
    bool os2 = header_bytes == kOs2ShortHeaderBytes || header_bytes == kOs2HeaderBytes;
    if (header_bytes >= kInfoHeaderBytes) {
      layout.compression = le32(info + 16);
      colours_used = le32(info + 32);
    }
    if (os2 && layout.compression > kRle4) return std::nullopt;
    // Masks sit at the end of the larger headers, or right after the basic one.
    for (int c = 0; c < 3 && !os2; ++c) layout.masks[c] = le32(info + kInfoHeaderBytes + 4 * c);
  } else {
    return std::nullopt;
  }
  layout.top_down = height < 0;
  layout.size.height = static_cast<int>(std::min<std::int64_t>(std::llabs(height), INT32_MAX));
  if (!stream_allowed(layout.size.width, layout.size.height)) return std::nullopt;
  int bits = layout.bits;
  switch (layout.compression) {
    case kPlain:
      if (bits == 16) layout.masks = {0x7c00, 0x03e0, 0x001f};
      if (bits == 32) layout.masks = {0xff0000, 0x00ff00, 0x0000ff};
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
      break;
    case kRle8:
      if (bits != 8) return std::nullopt;
      break;
    case kRle4:
      if (bits != 4) return std::nullopt;
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (bits != 16 && bits != 32) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  if (bits <= 8) {
    std::uint32_t entry_bytes = header_bytes == kCoreHeaderBytes ? 3 : 4;
    std::uint64_t palette_offset = kFileHeaderBytes + header_bytes;
    if (!read_palette(in, palette_offset, entry_bytes, colours_used, layout)) return std::nullopt;
  }
  return layout;
}

// `width` stored pixels of a plain bitmap, starting on a whole byte, as RGB.
void convert_pixels(const Layout& layout, const std::uint8_t* row, int width, std::uint8_t* rgb) {
  if (layout.bits <= 8) {
    int per_byte = 8 / layout.bits;
    std::uint32_t index_mask = (1u << layout.bits) - 1;
    for (int x = 0; x < width; ++x, rgb += 3) {
      int shift = 8 - layout.bits * (x % per_byte + 1);
      std::uint32_t index = (row[x / per_byte] >> shift) & index_mask;
      std::copy_n(layout.palette.data() + index * 3, 3, rgb);
    }
  } else if (layout.bits == 24) {
    for (int x = 0; x < width; ++x, row += 3, rgb += 3) rgb[0] = row[2], rgb[1] = row[1], rgb[2] = row[0];
  } else {
    Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
    int bytes = layout.bits / 8;
    for (int x = 0; x < width; ++x, row += bytes, rgb += 3) {
      std::uint32_t pixel = bytes == 2 ? le16(row) : le32(row);
      rgb[0] = red(pixel), rgb[1] = green(pixel), rgb[2] = blue(pixel);
    }
  }
}

// Stored rows in file order, each read and converted piece by piece.
bool decode_plain(ByteStream& in, const Layout& layout, RowShrinker& shrinker) {
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(kPiecePixels) * 4);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kPiecePixels) * 3);
  const int width = layout.size.width;
  for (int y = 0; y < layout.size.height; ++y) {
    std::uint64_t row = layout.pixel_offset + static_cast<std::uint64_t>(y) * layout.stride();
    for (int x = 0; x < width; x += kPiecePixels) {
      int count = std::min(kPiecePixels, width - x);
      std::size_t first = static_cast<std::size_t>(x) * layout.bits / 8;
      std::size_t bytes = (static_cast<std::size_t>(count) * layout.bits + 7) / 8;
      if (in.read_at(row + first, stored.data(), bytes) != bytes) return false;
      convert_pixels(layout, stored.data(), count, rgb.data());
      shrinker.add_pixels(rgb.data(), count);
    }
  }
  return true;
}

// Run-length data, read in order from the pixel offset.
class RunReader {
 public:
  RunReader(ByteStream& in, std::uint64_t offset) : in_(in), offset_(offset) {}
  bool next(std::uint8_t& byte) {
    if (pos_ == end_) {
      end_ = in_.read_at(offset_, buffer_.data(), buffer_.size());
      offset_ += end_;
      pos_ = 0;
      if (end_ == 0) return false;
    }
    byte = buffer_[pos_++];
    return true;
  }

 private:
  ByteStream& in_;
  std::uint64_t offset_;
  std::array<std::uint8_t, 64 * 1024> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};

// Palette indices of run-length data handed to the shrinker in stored order,
// pixels gathered into pieces and runs of one colour passed whole. A pixel
// beyond its row's end is dropped; pixels the runs skip keep index 0.
class RunPixels {
 public:
  RunPixels(const Layout& layout, RowShrinker& shrinker)
      : layout_(layout), shrinker_(shrinker), piece_(static_cast<std::size_t>(kPiecePixels) * 3) {}

  int x() const { return x_; }
  void put(std::uint8_t index) {
    if (x_ >= layout_.size.width) return;
    std::copy_n(colour(index), 3, piece_.data() + used_ * 3);
    ++x_;
    if (++used_ == kPiecePixels) flush();
  }
  void run(std::uint8_t index, int count) {
    count = std::min(count, layout_.size.width - x_);
    if (count <= 0) return;
    flush();
    shrinker_.add_run(colour(index), count);
    x_ += count;
  }
  // Index 0 up to column `x` of the row `rows` below this one.
  void skip_to(std::int64_t rows, int x) {
    flush();
    if (rows == 0) return run(0, x - x_);
    shrinker_.add_run(colour(0), layout_.size.width - x_ + (rows - 1) * layout_.size.width + x);
    x_ = x;
  }
  void flush() {
    shrinker_.add_pixels(piece_.data(), used_);
    used_ = 0;
  }

 private:
  const std::uint8_t* colour(std::uint8_t index) const { return layout_.palette.data() + index * 3; }

  const Layout& layout_;
  RowShrinker& shrinker_;
  std::vector<std::uint8_t> piece_;
  int used_ = 0;
  int x_ = 0;
};

// RLE4 and RLE8, stored rows in file order, straight into the shrinker.
bool decode_runs(ByteStream& in, const Layout& layout, RowShrinker& shrinker) {
  const int width = layout.size.width, height = layout.size.height;
  const bool four = layout.compression == kRle4;
  RunReader runs(in, layout.pixel_offset);
  RunPixels pixels(layout, shrinker);
  int y = 0;
  std::uint8_t count = 0, value = 0;
  while (y < height) {
    if (!runs.next(count) || !runs.next(value)) return false;
    if (count > 0) {
      std::uint8_t high = four ? value >> 4 : value, low = four ? value & 0x0f : value;
      if (high == low) {
        pixels.run(high, count);
      } else {
        for (int i = 0; i < count; ++i) pixels.put(i % 2 ? low : high);
      }
    } else if (value == 0) {  // end of row
      pixels.skip_to(1, 0), ++y;
    } else if (value == 1) {  // end of bitmap
      pixels.skip_to(height - y, 0);
      break;
    } else if (value == 2) {  // move right and down
      std::uint8_t dx = 0, dy = 0;
      if (!runs.next(dx) || !runs.next(dy)) return false;
      pixels.skip_to(dy, std::min(pixels.x() + dx, width)), y += dy;
    } else {  // `value` literal pixels, padded to a 16-bit boundary
      int bytes = four ? (value + 1) / 2 : value;
      std::uint8_t byte = 0;
      for (int i = 0; i < bytes; ++i) {
        if (!runs.next(byte)) return false;
        if (four) {
          pixels.put(byte >> 4);
          if (2 * i + 1 < value) pixels.put(byte & 0x0f);
        } else {
          pixels.put(byte);
        }
      }
      if (bytes % 2 && !runs.next(byte)) return false;
    }
  }
  pixels.flush();
  return true;
}

}  // namespace

std::optional<DecodedImage> decode_bmp(ByteStream& in, const Box& box, DecodeBudget::Lease& memory) {
  std::optional<Layout> layout = read_layout(in);
  if (!layout) return std::nullopt;
  Size thumbnail = thumbnail_size(layout->size, box);
  Shrink factors = whole_shrink(layout->size, thumbnail);
  constexpr std::int64_t kPieceBytes = std::int64_t{kPiecePixels} * 7 + 64 * 1024;
  if (!memory.hold(bytes_after_decoding(layout->size, factors, thumbnail) + kPieceBytes)) return std::nullopt;
  // Stored rows are read in file order: bottom-up unless the height is negative.
  RowShrinker shrinker(layout->size, factors,
                       layout->top_down ? RowShrinker::Order::top_down : RowShrinker::Order::bottom_up);
  bool runs = layout->compression == kRle8 || layout->compression == kRle4;
  if (!(runs ? decode_runs(in, *layout, shrinker) : decode_plain(in, *layout, shrinker)) || !shrinker.done())
    return std::nullopt;
  return DecodedImage{shrinker.take(), thumbnail, layout->size, factors};
}

}  // namespace ql::media
