#pragma once
// Large pictures for the bounds tests, written row by row straight to a file so
// that a test makes hundreds of megapixels in a second and little memory:
// horizontal bands of solid colour, row y of a picture h rows high in band
// y * kBands / h. Nothing is committed; each test writes what it reads.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/pixels.h"
#include "support/picture_files.h"

namespace ql::media::testing {

inline constexpr int kBands = 4;
inline constexpr std::array<std::array<std::uint8_t, 3>, kBands> kBandColours{
    {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {230, 230, 60}}};

inline int band_of(int y, int height) { return static_cast<int>(std::int64_t{y} * kBands / height); }

namespace detail {

inline std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string le16(std::uint32_t v) { return {char(v & 0xff), char(v >> 8 & 0xff)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

inline std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// Deflates what it is given into one string; runs of one byte deflate fast.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, 1, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
  }
  ~Deflater() { deflateEnd(&stream_); }
  void add(const std::string& bytes, bool last = false) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    do {
      char chunk[1 << 16];
      stream_.next_out = reinterpret_cast<Bytef*>(chunk);
      stream_.avail_out = sizeof chunk;
      status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      out_.append(chunk, sizeof chunk - stream_.avail_out);
    } while (stream_.avail_out == 0 || (last && status != Z_STREAM_END));
  }
  const std::string& out() const { return out_; }

 private:
  z_stream stream_{};
  std::string out_;
};

// GIF's LZW codes for runs of one colour, packed as the format stores them (low
// bits first). Each run starts with a clear code; then each code is the string
// of the one before it and one pixel more, until the table is full, then the
// longest string over and over. Code widths grow as the decoder's do.
class LzwWriter {
 public:
  explicit LzwWriter(int min_bits) : clear_(1 << min_bits), min_bits_(min_bits), bits_(min_bits + 1) {}

  void run(int index, std::int64_t count) {
    const int first_free = clear_ + 2;
    put(clear_);
    bits_ = min_bits_ + 1;
    int next_free = first_free;
    for (bool first = true; count > 0; first = false) {
      int longest = next_free - first_free + 1;  // the longest string in the table
      std::int64_t length = 1;
      int code = index;
      if (!first) {
        bool grows = next_free < kMaxCodes;  // the code being defined: the previous string and a pixel
        length = std::min<std::int64_t>(count, grows ? longest + 1 : longest);
        code = length == longest + 1 ? next_free
               : length == 1         ? index
                                     : first_free + static_cast<int>(length) - 2;
      }
      put(code);  // read at the width before the decoder defines the next code
      if (!first && next_free < kMaxCodes && ++next_free == 1 << bits_ && bits_ < kMaxBits) ++bits_;
      count -= length;
    }
  }
  // Ends with the end code.
  std::string finish() {
    put(clear_ + 1);
    return codes_.finish();
  }

 private:
  static constexpr int kMaxCodes = 4096, kMaxBits = 12;

  void put(int code) { codes_.put(code, bits_); }

  const int clear_, min_bits_;
  int bits_;
  ::ql::testing::GifCodeStream codes_;
};

}  // namespace detail

// An 8-bit PNG, grey (the band colour's first channel) or RGB; interlaced with
// Adam7 or not.
inline void write_banded_png(const std::string& path, Size size, bool grey, bool interlaced) {
  const int channels = grey ? 1 : 3;
  auto row_of = [&](int y, int width) {
    std::string row(static_cast<std::size_t>(width) * channels, '\0');
    const auto& colour = kBandColours[band_of(y, size.height)];
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<char>(colour[i % channels]);
    return row;
  };
  detail::Deflater deflater;
  if (!interlaced) {
    // A row like the one above it is all zeros once filtered by "up".
    std::string row;
    for (int y = 0; y < size.height; ++y) {
      bool same = y > 0 && band_of(y, size.height) == band_of(y - 1, size.height);
      if (!same) row = row_of(y, size.width);
      deflater.add(same ? std::string(1, '\2') + std::string(row.size(), '\0') : '\0' + row);
    }
  } else {
    constexpr int kStart[2][7] = {{0, 4, 0, 2, 0, 1, 0}, {0, 0, 4, 0, 2, 0, 1}};
    constexpr int kStep[2][7] = {{8, 8, 4, 4, 2, 2, 1}, {8, 8, 8, 4, 4, 2, 2}};
    for (int pass = 0; pass < 7; ++pass) {
      int width = (size.width - kStart[0][pass] + kStep[0][pass] - 1) / kStep[0][pass];
      if (width <= 0) continue;
      for (int y = kStart[1][pass]; y < size.height; y += kStep[1][pass])
        deflater.add('\0' + row_of(y, width));
    }
  }
  deflater.add("", true);
  std::string ihdr = detail::be32(size.width) + detail::be32(size.height) +
                     std::string{8, char(grey ? 0 : 2), 0, 0, char(interlaced ? 1 : 0)};
  std::ofstream(path, std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n", 8) << detail::png_chunk("IHDR", ihdr)
      << detail::png_chunk("IDAT", deflater.out()) << detail::png_chunk("IEND", "");
}

// A GIF of one frame as large as its screen, the bands' colours its global
// table; interlaced or not.
inline void write_banded_gif(const std::string& path, Size size, bool interlaced) {
  constexpr int kMinCodeBits = 2;  // four colours
  std::vector<int> rows = ::ql::testing::gif_row_order(size.height, interlaced);
  detail::LzwWriter codes(kMinCodeBits);
  for (std::size_t i = 0; i < rows.size();) {
    int band = band_of(rows[i], size.height);
    std::size_t end = i;
    while (end < rows.size() && band_of(rows[end], size.height) == band) ++end;
    codes.run(band, static_cast<std::int64_t>(end - i) * size.width);
    i = end;
  }
  std::string palette;
  for (const auto& colour : kBandColours) palette.append(colour.begin(), colour.end());
  std::string screen = detail::le16(size.width) + detail::le16(size.height) + std::string{char(0x81), 0, 0};
  std::string image = std::string(1, '\x2c') + detail::le32(0) + detail::le16(size.width) +
                      detail::le16(size.height) + std::string(1, interlaced ? '\x40' : '\0');
  std::ofstream(path, std::ios::binary)
      << "GIF89a" << screen << palette << image << char(kMinCodeBits) << codes.finish() << '\x3b';
}

// A bottom-up bitmap of 8 bits (the four colours) or 1 bit (the first two,
// band by band in turn) a pixel.
inline void write_banded_bmp(const std::string& path, Size size, int bits) {
  std::size_t stride = (static_cast<std::size_t>(size.width) * bits + 31) / 32 * 4;
  int colours = bits == 1 ? 2 : kBands;
  std::string palette;
  for (int i = 0; i < colours; ++i)
    palette += std::string{char(kBandColours[i][2]), char(kBandColours[i][1]), char(kBandColours[i][0]), 0};
  std::uint32_t offset = static_cast<std::uint32_t>(14 + 40 + palette.size());
  std::uint64_t file_size = offset + std::uint64_t{stride} * size.height;
  std::string info = detail::le32(40) + detail::le32(size.width) + detail::le32(size.height) +
                     detail::le16(1) + detail::le16(bits) + detail::le32(0) + detail::le32(0) +
                     detail::le32(2835) + detail::le32(2835) + detail::le32(colours) + detail::le32(0);
  std::ofstream out(path, std::ios::binary);
  out << "BM" << detail::le32(static_cast<std::uint32_t>(file_size)) << detail::le32(0)
      << detail::le32(offset) << info << palette;
  std::vector<std::string> band_rows;
  for (int band = 0; band < kBands; ++band) {
    int index = bits == 1 ? band % 2 : band;
    band_rows.emplace_back(stride, static_cast<char>(bits == 1 ? (index ? 0xff : 0) : index));
  }
  for (int y = size.height - 1; y >= 0; --y) out << band_rows[band_of(y, size.height)];
}

}  // namespace ql::media::testing
