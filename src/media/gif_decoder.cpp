#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "media/image_decoder.h"

namespace ql::media {
namespace {

constexpr std::uint8_t kWhite = 255;
constexpr std::uint8_t kExtension = 0x21, kImage = 0x2c;
constexpr std::uint8_t kGraphicControl = 0xf9;
constexpr std::uint8_t kHasColourTable = 0x80, kInterlaced = 0x40;
// LZW codes are at most 12 bits wide, so a table holds 4096 strings of at
// most 4096 pixels.
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeBits = 12;
// A frame's minimum code size is at most 8 by the format, but encoders write
// up to 11 and viewers show such files: a pixel is then the code's low byte.
constexpr int kTailPixels = 8;
// Rows of an interlaced frame arrive in four passes: first row and step of each.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

using Palette = std::array<std::uint8_t, 256 * 3>;

// Data sub-blocks up to the terminating empty one, skipped; false when the
// file ends first.
bool skip_sub_blocks(ByteStream& in) {
  std::array<std::uint8_t, 255> block;
  for (std::uint8_t size = 1; size != 0;)
    if (!in.read(&size, 1) || !in.read(block.data(), size)) return false;
  return true;
}

// GIF's variable-width LZW, read from the frame's data sub-blocks as the rows
// are wanted. Written here rather than taken from giflib, whose line decoder
// alone takes longer than a whole thumbnail elsewhere: the state the inner
// loop works on lives in locals, and each string is written straight into
// place, back to front, eight pixels a step. A string is kept as its last one
// to eight pixels (its tail) after the string of a code whose length is a
// multiple of eight (its prefix), so the tables stay in the cache.
class LzwDecoder {
 public:
  LzwDecoder(ByteStream& in, int min_code_bits)
      : in_(in), min_bits_(min_code_bits), clear_(1 << min_code_bits) {
    for (int code = 0; code < clear_; ++code) {
      tail_[code][0] = first_[code] = static_cast<std::uint8_t>(code);
      length_[code] = 1;
    }
  }

  // Exactly `count` more pixels into `out`; false when the data ends first or is invalid.
  bool read(std::uint8_t* out, std::size_t count) {
    std::size_t carried = std::min(count, pending_end_ - pending_begin_);
    std::memcpy(out, pending_.data() + pending_begin_, carried);
    pending_begin_ += carried, out += carried, count -= carried;
    int code_bits = code_bits_, next_free = next_free_, previous = previous_, bit_count = bit_count_;
    std::uint32_t bits = bits_;
    while (count > 0) {
      while (bit_count < code_bits) {
        if (block_pos_ == block_size_ && !next_block()) return false;
        bits |= static_cast<std::uint32_t>(block_[block_pos_++]) << bit_count;
        bit_count += 8;
      }
      const int code = static_cast<int>(bits & ((1u << code_bits) - 1));
      bits >>= code_bits;
      bit_count -= code_bits;
      if (code == clear_) {
        code_bits = min_bits_ + 1, next_free = clear_ + 2, previous = -1;
        continue;
      }
      if (code == clear_ + 1) return false;  // the end of the data before the frame is whole
      if (previous >= 0) {
        // The new string: the previous one and the first pixel of this one (of
        // the previous one when this code is the one being defined).
        if (code > next_free) return false;
        if (next_free < kMaxCodes) {
          std::uint8_t pixel = code == next_free ? first_[previous] : first_[code];
          int previous_tail = tail_length(length_[previous]);
          if (previous_tail < kTailPixels) {
            tail_[next_free] = tail_[previous];
            tail_[next_free][previous_tail] = pixel;
            prefix_[next_free] = prefix_[previous];
          } else {
            tail_[next_free][0] = pixel;
            prefix_[next_free] = static_cast<std::uint16_t>(previous);
          }
          first_[next_free] = first_[previous];
          length_[next_free] = static_cast<std::uint16_t>(length_[previous] + 1);
          if (++next_free == 1 << code_bits && code_bits < kMaxCodeBits) ++code_bits;
        }
      } else if (code >= clear_) {
        return false;  // the first code after a clear is a pixel
      }
      previous = code;
      std::size_t length = length_[code];
      std::uint8_t* target = length <= count ? out : pending_.data();
      std::size_t pos = length - tail_length(static_cast<int>(length));
      std::memcpy(target + pos, tail_[code].data(), length - pos);
      for (int link = prefix_[code]; pos > 0; link = prefix_[link]) {
        pos -= kTailPixels;
        std::memcpy(target + pos, tail_[link].data(), kTailPixels);
      }
      if (target == out) {
        out += length, count -= length;
      } else {
        std::memcpy(out, pending_.data(), count);
        pending_begin_ = count, pending_end_ = length, count = 0;
      }
    }
    code_bits_ = code_bits, next_free_ = next_free, previous_ = previous, bit_count_ = bit_count,
    bits_ = bits;
    return true;
  }

 private:
  static int tail_length(int length) { return (length - 1) % kTailPixels + 1; }

  bool next_block() {
    std::uint8_t size = 0;
    if (!in_.read(&size, 1) || size == 0 || !in_.read(block_.data(), size)) return false;
    block_pos_ = 0, block_size_ = size;
    return true;
  }

  ByteStream& in_;
  const int min_bits_, clear_;
  int code_bits_ = min_bits_ + 1, next_free_ = clear_ + 2, previous_ = -1;
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  std::array<std::uint8_t, 255> block_{};
  std::size_t block_pos_ = 0, block_size_ = 0;
  std::array<std::array<std::uint8_t, kTailPixels>, kMaxCodes> tail_{};
  std::array<std::uint16_t, kMaxCodes> prefix_{}, length_{};
  std::array<std::uint8_t, kMaxCodes> first_{};
  std::array<std::uint8_t, kMaxCodes> pending_{};  // the end of a string that ran past the last read
  std::size_t pending_begin_ = 0, pending_end_ = 0;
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
      std::array<std::uint8_t, 255> block;  // of a graphic control: flags, delay (2), transparent index
      std::uint8_t size = 0;
      if (!in.read(&label, 1) || !in.read(&size, 1)) return false;
      if (size == 0) continue;
      if (!in.read(block.data(), size) || !skip_sub_blocks(in)) return false;
      if (label == kGraphicControl && size >= 4) frame.transparent = block[0] & 0x01 ? block[3] : -1;
    } else if (introducer == kImage) {
      std::uint8_t descriptor[9];
      if (!in.read(descriptor, sizeof descriptor)) return false;
      frame.left = static_cast<int>(le16(descriptor));
      frame.top = static_cast<int>(le16(descriptor + 2));
      frame.width = static_cast<int>(le16(descriptor + 4));
      frame.height = static_cast<int>(le16(descriptor + 6));
      frame.interlaced = descriptor[8] & kInterlaced;
      if (descriptor[8] & kHasColourTable) return read_palette(in, descriptor[8], frame.palette);
      if (global) {
        frame.palette = *global;
      } else {  // no colour table at all: a grey ramp, as common decoders show it
        for (int i = 0; i < 256; ++i)
          std::fill_n(frame.palette.begin() + 3 * i, 3, static_cast<std::uint8_t>(i));
      }
      return true;
    } else {
      return false;  // the trailer, or anything else, before any frame
    }
  }
}

// The frame's rows in image order: read as they are wanted, or gathered whole
// first when the frame is interlaced (every eighth row from 0, then from 4,
// every fourth from 2 and every second from 1).
class FrameRows {
 public:
  FrameRows(LzwDecoder& lzw, const Frame& frame)
      : lzw_(lzw),
        frame_(frame),
        rows_(frame.interlaced ? frame.height : 1),
        indices_(new std::uint8_t[static_cast<std::size_t>(frame.width) * rows_]) {}

  bool gather() {
    if (!frame_.interlaced) return true;
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kPassStart[pass]; y < frame_.height; y += kPassStep[pass])
        if (!lzw_.read(row_at(y), static_cast<std::size_t>(frame_.width))) return false;
    return true;
  }
  // Row y of the frame, or nothing when it cannot be read.
  const std::uint8_t* row(int y) {
    if (frame_.interlaced) return row_at(y);
    return lzw_.read(row_at(0), static_cast<std::size_t>(frame_.width)) ? row_at(0) : nullptr;
  }

 private:
  std::uint8_t* row_at(int y) { return indices_.get() + static_cast<std::size_t>(y) * frame_.width; }

  LzwDecoder& lzw_;
  const Frame& frame_;
  int rows_;
  std::unique_ptr<std::uint8_t[]> indices_;  // left uninitialised: every row is read before use
};

}  // namespace

std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box, DecodeBudget::Lease& memory) {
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
  if (!stream_allowed(full.width, full.height) || !in.read(&min_code_bits, 1) || min_code_bits < 1 ||
      min_code_bits >= kMaxCodeBits)
    return std::nullopt;
  Size thumbnail = thumbnail_size(full, box);
  Shrink factors = whole_shrink(full, thumbnail);
  // The frame's indices (all of them when interlaced) and one RGB row of the screen.
  std::int64_t frame_bytes = std::int64_t{frame.width} * (frame.interlaced ? frame.height : 1);
  std::int64_t row_bytes = std::int64_t{full.width} * 3;
  if (!memory.hold(bytes_after_decoding(full, factors, thumbnail) + sizeof(LzwDecoder) + frame_bytes +
                   row_bytes))
    return std::nullopt;
  auto lzw = std::make_unique<LzwDecoder>(in, min_code_bits);
  FrameRows rows(*lzw, frame);
  if (!rows.gather()) return std::nullopt;
  if (frame.transparent >= 0) std::fill_n(frame.palette.begin() + frame.transparent * 3, 3, kWhite);
  RowShrinker shrinker(full, factors);
  // Outside the frame the screen is transparent: white.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(full.width) * 3, kWhite);
  for (int y = 0; y < full.height; ++y) {
    if (y >= frame.top && y < frame.top + frame.height) {
      const std::uint8_t* row = rows.row(y - frame.top);
      if (!row) return std::nullopt;
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(frame.left) * 3;
      for (int x = 0; x < frame.width; ++x, out += 3) std::memcpy(out, frame.palette.data() + row[x] * 3, 3);
    } else if (y == frame.top + frame.height) {
      std::fill(rgb.begin(), rgb.end(), kWhite);
    }
    shrinker.add_row(rgb.data());
  }
  return DecodedImage{shrinker.take(), thumbnail, full, factors};
}

}  // namespace ql::media
