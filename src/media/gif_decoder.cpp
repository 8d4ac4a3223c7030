#include "media/gif_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ql::media {
namespace {

constexpr std::uint8_t kWhite = 255;
constexpr std::uint8_t kExtension = 0x21, kImage = 0x2c, kTrailer = 0x3b;
constexpr std::uint8_t kGraphicControl = 0xf9;
constexpr std::uint8_t kHasColourTable = 0x80, kInterlaced = 0x40;
// LZW codes are at most 12 bits wide, so a table holds 4096 strings of at
// most 4096 pixels each.
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeBits = 12;
// Rows of an interlaced frame arrive in four passes: first row and step of each.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

using Palette = std::array<std::uint8_t, 256 * 3>;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// The GIF's data sub-blocks as one stream of bytes.
class SubBlocks {
 public:
  explicit SubBlocks(ByteStream& in) : in_(in) {}
  // The next byte of the data; false at the terminating empty block or the file's end.
  bool next(std::uint8_t& byte) {
    if (pos_ == size_ && !refill()) return false;
    byte = block_[pos_++];
    return true;
  }

 private:
  bool refill() {
    std::uint8_t size = 0;
    if (ended_ || !in_.read(&size, 1) || size == 0 || !in_.read(block_.data(), size)) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    size_ = size;
    return true;
  }

  ByteStream& in_;
  std::array<std::uint8_t, 255> block_;
  std::size_t pos_ = 0, size_ = 0;
  bool ended_ = false;
};

// GIF's variable-width LZW, decoding a whole frame into memory. Written here
// rather than taken from giflib, whose line decoder alone takes longer than a
// whole thumbnail elsewhere. Every string is the previous one and one more
// pixel, and the previous one was just written: so each table entry is kept
// as a place in the output, and a code is decoded by copying from there.
class LzwDecoder {
 public:
  LzwDecoder(ByteStream& in, int min_code_bits)
      : data_(in), min_bits_(min_code_bits), clear_(1 << min_code_bits) {
    reset();
  }

  // Exactly out.size() pixels; false when the data ends first or is invalid.
  bool decode(std::span<std::uint8_t> out) {
    std::size_t pos = 0, total = out.size();
    while (pos < total) {
      int code = 0;
      if (!next_code(code)) return false;
      if (code == clear_) {
        reset();
        continue;
      }
      if (code == clear_ + 1) return false;  // the end of the data before the frame is whole
      std::size_t start = pos, length = 1;
      if (code < clear_) {
        out[pos] = static_cast<std::uint8_t>(code);
      } else if (code < next_free_) {
        start = start_[code], length = length_[code];
      } else if (code == next_free_ && previous_length_ > 0) {
        start = previous_start_, length = previous_length_ + 1;  // the string being defined
      } else {
        return false;
      }
      // The new entry: the previous string and the first pixel of this one,
      // which follows it in the output.
      if (previous_length_ > 0 && next_free_ < kMaxCodes) {
        start_[next_free_] = previous_start_;
        length_[next_free_] = static_cast<std::uint16_t>(previous_length_ + 1);
        if (++next_free_ == 1 << code_bits_ && code_bits_ < kMaxCodeBits) ++code_bits_;
      }
      if (code >= clear_) {
        // Forward, byte by byte: the string being defined overlaps its own copy.
        std::size_t n = std::min(length, total - pos);
        for (std::size_t k = 0; k < n; ++k) out[pos + k] = out[start + k];
      }
      previous_start_ = pos, previous_length_ = length;
      pos += length;
    }
    return true;
  }

 private:
  void reset() {
    code_bits_ = min_bits_ + 1;
    next_free_ = clear_ + 2;
    previous_length_ = 0;  // the first code after a clear adds no string
  }

  bool next_code(int& code) {
    while (bit_count_ < code_bits_) {
      std::uint8_t byte = 0;
      if (!data_.next(byte)) return false;
      bits_ |= static_cast<std::uint32_t>(byte) << bit_count_;
      bit_count_ += 8;
    }
    code = static_cast<int>(bits_ & ((1u << code_bits_) - 1));
    bits_ >>= code_bits_;
    bit_count_ -= code_bits_;
    return true;
  }

  SubBlocks data_;
  const int min_bits_, clear_;
  int code_bits_ = 0, next_free_ = 0;
  std::size_t previous_start_ = 0, previous_length_ = 0;  // the last code's string in the output
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  std::array<std::size_t, kMaxCodes> start_{};
  std::array<std::uint16_t, kMaxCodes> length_{};
};

// RGB for each colour index of a table read from the file: indices beyond the
// table stay black.
bool read_palette(ByteStream& in, std::uint8_t flags, Palette& palette) {
  palette.fill(0);
  std::size_t entries = std::size_t{2} << (flags & 0x07);
  return in.read(palette.data(), entries * 3);
}

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent = -1;
  Palette palette{};
};

// Reads up to the first frame's pixel data; the graphic control extension
// before it names its transparent colour.
bool read_first_frame(ByteStream& in, const Palette* global, Frame& frame) {
  for (;;) {
    std::uint8_t introducer = 0, label = 0;
    if (!in.read(&introducer, 1)) return false;
    if (introducer == kExtension) {
      if (!in.read(&label, 1)) return false;
      SubBlocks blocks(in);
      std::uint8_t data[4];  // of a graphic control: flags, delay (2), transparent index
      std::size_t size = 0;
      for (std::uint8_t byte = 0; blocks.next(byte); ++size)
        if (size < sizeof data) data[size] = byte;
      if (label == kGraphicControl && size >= sizeof data) frame.transparent = data[0] & 0x01 ? data[3] : -1;
    } else if (introducer == kImage) {
      std::uint8_t descriptor[9];
      if (!in.read(descriptor, sizeof descriptor)) return false;
      frame.left = static_cast<int>(le16(descriptor));
      frame.top = static_cast<int>(le16(descriptor + 2));
      frame.width = static_cast<int>(le16(descriptor + 4));
      frame.height = static_cast<int>(le16(descriptor + 6));
      frame.interlaced = descriptor[8] & kInterlaced;
      if (descriptor[8] & kHasColourTable) return read_palette(in, descriptor[8], frame.palette);
      if (!global) return false;
      frame.palette = *global;
      return true;
    } else {
      return false;  // the trailer, or anything else, before any frame
    }
  }
}

// Row y of a frame's pixels as stored: interlaced frames store every eighth
// row from 0, then from 4, every fourth from 2, and every second from 1.
std::size_t stored_row(int y, int height, bool interlaced) {
  if (!interlaced) return static_cast<std::size_t>(y);
  std::size_t before = 0;
  for (int pass = 0; pass < 4; ++pass) {
    if (y >= kPassStart[pass] && (y - kPassStart[pass]) % kPassStep[pass] == 0)
      return before + static_cast<std::size_t>((y - kPassStart[pass]) / kPassStep[pass]);
    before += static_cast<std::size_t>((height - kPassStart[pass] + kPassStep[pass] - 1) / kPassStep[pass]);
  }
  return 0;  // not reached: pass 4 takes every odd row
}

}  // namespace

std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box) {
  std::uint8_t header[13];  // signature, screen width and height, flags, background, aspect
  if (!in.read(header, sizeof header)) return std::nullopt;
  Palette global{};
  bool has_global = header[10] & kHasColourTable;
  if (has_global && !read_palette(in, header[10], global)) return std::nullopt;
  Frame frame;
  if (!read_first_frame(in, has_global ? &global : nullptr, frame) || frame.width == 0 || frame.height == 0)
    return std::nullopt;
  // A frame reaching beyond the logical screen enlarges it, as browsers show it.
  Size full{std::max(static_cast<int>(le16(header + 6)), frame.left + frame.width),
            std::max(static_cast<int>(le16(header + 8)), frame.top + frame.height)};
  std::uint8_t min_code_bits = 0;
  if (!decode_allowed(full.width, full.height) || !in.read(&min_code_bits, 1) || min_code_bits < 1 ||
      min_code_bits > 8)
    return std::nullopt;
  if (frame.transparent >= 0) std::fill_n(frame.palette.begin() + frame.transparent * 3, 3, kWhite);
  Size thumbnail = thumbnail_size(full, box);
  RowShrinker shrinker(full, whole_shrink(full, thumbnail));
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(frame.width) * frame.height);
  if (!LzwDecoder(in, min_code_bits).decode(indices)) return std::nullopt;
  // Outside the frame the screen is transparent: white.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(full.width) * 3, kWhite);
  for (int y = 0; y < full.height; ++y) {
    if (y >= frame.top && y < frame.top + frame.height) {
      const std::uint8_t* row =
          indices.data() + stored_row(y - frame.top, frame.height, frame.interlaced) * frame.width;
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(frame.left) * 3;
      for (int x = 0; x < frame.width; ++x, out += 3) std::memcpy(out, frame.palette.data() + row[x] * 3, 3);
    } else if (y == frame.top + frame.height) {
      std::fill(rgb.begin(), rgb.end(), kWhite);
    }
    shrinker.add_row(rgb.data());
  }
  return DecodedImage{shrinker.take(), thumbnail, full, shrinker.factor()};
}

}  // namespace ql::media
