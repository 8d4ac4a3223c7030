// The image data of a PNG gives the same rows inflated whole as streamed, and
// streams whenever the whole path cannot take it: too large, no room in the
// budget, a wrapper zlib reads otherwise, data that ends early or goes on.
#include "media/png_image_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "media/decode_budget.h"
#include "support/temp_dir.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

constexpr std::int64_t kKiB = 1 << 10;

std::uint32_t be32_at(const std::string& bytes, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// `raw` deflated in zlib's wrapper with a window of 2^window_bits bytes.
std::string zlib_data(const std::string& raw, int window_bits = 15) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, raw.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An 8-bit grey PNG of width x height whose image data is `chunks`, IDAT after IDAT.
// `after` is a chunk after them, when not empty.
std::string grey_png(std::uint32_t width, std::uint32_t height, const std::vector<std::string>& chunks,
                     bool end = true, const std::string& after = "") {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                    png_chunk("IHDR", be32(width) + be32(height) + std::string{8, 0, 0, 0, 0});
  for (const std::string& chunk : chunks) png += png_chunk("IDAT", chunk);
  if (!after.empty()) png += png_chunk("zzZz", after);
  return end ? png + png_chunk("IEND", "") : png;
}

// `data` in chunks of `size` bytes.
std::vector<std::string> split(const std::string& data, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < data.size(); at += size) chunks.push_back(data.substr(at, size));
  return chunks;
}

// Rows as the file stores them, each its filter byte first; one byte changes a row to the next.
std::string raw_rows(int width, int rows) {
  std::string raw;
  for (int y = 0; y < rows; ++y) {
    raw += char(y % 5);
    for (int x = 0; x < width; ++x) raw += static_cast<char>((x * 7 + y * 13) % 251);
  }
  return raw;
}

struct Rows {
  bool whole = false;
  bool complete = false;
  std::vector<std::string> rows;
};

// The rows of the PNG at `path` with a lease of `budget`, as long as they come.
Rows read_rows(const std::string& path, std::size_t row_bytes, int height, Inflation inflation,
               DecodeBudget& budget) {
  DecodeBudget::Lease memory(budget, std::chrono::milliseconds(0));
  OpenFile file = testing::open_for_reading(path);
  ByteStream in(file.fd());
  PngImageData data(in, row_bytes, height);
  Rows result;
  if (!data.start(memory, 0, inflation)) return result;
  result.whole = data.whole();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data.next_row();
    if (!row) return result;
    result.rows.emplace_back(reinterpret_cast<const char*>(row), data.stride());
  }
  result.complete = data.next_row() == nullptr;  // and no row more
  return result;
}

TEST(PngImageData, EverySuitePictureGivesTheSameRowsWholeAndStreamed) {
  int compared = 0, whole = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QL_TEST_DATA_DIR "/suites/png")) {
    if (entry.path().extension() != ".png") continue;
    std::string path = entry.path();
    std::string bytes = testing::read_bytes(path);
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) continue;
    std::uint32_t width = be32_at(bytes, 16), height = be32_at(bytes, 20);
    int depth = static_cast<std::uint8_t>(bytes[24]), colour_type = bytes[25], interlaced = bytes[28];
    int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    if (interlaced || width == 0 || height == 0 || std::uint64_t{width} * height > 1 << 20 || depth > 16)
      continue;
    std::size_t row_bytes = (std::size_t{width} * channels * depth + 7) / 8;
    DecodeBudget budget;
    Rows streamed = read_rows(path, row_bytes, static_cast<int>(height), Inflation::streamed, budget);
    Rows inflated =
        read_rows(path, row_bytes, static_cast<int>(height), Inflation::whole_when_it_fits, budget);
    EXPECT_FALSE(streamed.whole) << path;
    EXPECT_EQ(inflated.rows, streamed.rows) << path;
    EXPECT_EQ(inflated.complete, streamed.complete) << path;
    EXPECT_EQ(budget.in_use(), 0) << path;
    ++compared;
    whole += inflated.whole;
  }
  EXPECT_GT(compared, 140);
  // All but the damaged ones and the small ones deflated with a smaller window.
  EXPECT_GT(whole, 110) << "of " << compared;
}

TEST(PngImageData, WhatTheWholePathCannotTakeStreams) {
  ::ql::testing::TempDir dir;
  constexpr int kWidth = 64, kHeight = 16;
  const std::string raw = raw_rows(kWidth, kHeight), data = zlib_data(raw);
  std::string wrong_checksum = data;
  wrong_checksum.back() ^= 1;
  // Two large pictures: one whose whole rows pass the bound, one that fits it
  // but not the room left in the budget.
  constexpr int kTallHeight = 36 << 10, kTallWidth = 1 << 10, kRoomyHeight = 1 << 10;
  const std::string tall = zlib_data(std::string(std::size_t{kTallHeight} * (kTallWidth + 1), '\0'));
  const std::string roomy = zlib_data(std::string(std::size_t{kRoomyHeight} * (kTallWidth + 1), '\0'));
  // Data that does not deflate: more than the first read of it, in chunks that cross its end.
  std::string noise(std::size_t{kRoomyHeight + 512} * (kTallWidth + 1), '\0');
  std::mt19937 random(7);
  for (char& byte : noise) byte = static_cast<char>(random());
  const std::string noisy = zlib_data(noise);
  struct Case {
    std::string name;
    std::string png;
    bool whole, complete;
    int width = kWidth, height = kHeight;
    std::int64_t room = kSharedDecodeBytes;  // the budget's
  } cases[] = {
      {"one chunk", grey_png(kWidth, kHeight, {data}), true, true},
      {"many chunks, some empty",
       grey_png(kWidth, kHeight, {data.substr(0, 1), "", data.substr(1, 100), "", data.substr(101)}), true,
       true},
      {"no end chunk", grey_png(kWidth, kHeight, {data}, false), true, true},
      {"bytes after the stream", grey_png(kWidth, kHeight, {data + "trailing"}), true, true},
      {"checksum not verified", grey_png(kWidth, kHeight, {wrong_checksum}), true, true},
      {"a window of 512 bytes", grey_png(kWidth, kHeight, {zlib_data(raw, 9)}), false, true},
      {"data beyond the last row", grey_png(kWidth, kHeight, {zlib_data(raw + raw_rows(kWidth, 1))}), false,
       true},
      {"data ends a row early", grey_png(kWidth, kHeight, {zlib_data(raw_rows(kWidth, kHeight - 1))}), false,
       false},
      {"file cut in its last chunk", grey_png(kWidth, kHeight, {data}).substr(0, 33 + 8 + data.size() / 2),
       false, false},
      {"data read in pieces, a large chunk after it",
       grey_png(kTallWidth, kRoomyHeight + 512, split(noisy, 100'000), true, std::string(3 << 20, 'x')), true,
       true, kTallWidth, kRoomyHeight + 512},
      {"rows beyond the bound", grey_png(kTallWidth, kTallHeight, {tall}), false, true, kTallWidth,
       kTallHeight},
      {"no room in the budget", grey_png(kTallWidth, kRoomyHeight, {roomy}), false, true, kTallWidth,
       kRoomyHeight, 512 * kKiB},
  };
  for (const Case& c : cases) {
    std::string path = dir / "picture.png";
    testing::write_bytes(path, c.png);
    DecodeBudget budget(c.room);
    Rows streamed = read_rows(path, static_cast<std::size_t>(c.width), c.height, Inflation::streamed, budget);
    Rows inflated =
        read_rows(path, static_cast<std::size_t>(c.width), c.height, Inflation::whole_when_it_fits, budget);
    EXPECT_EQ(inflated.whole, c.whole) << c.name;
    EXPECT_EQ(inflated.complete, c.complete) << c.name;
    EXPECT_EQ(inflated.rows, streamed.rows) << c.name;
    EXPECT_EQ(inflated.complete, streamed.complete) << c.name;
    std::string joined;
    for (const std::string& row : inflated.rows) joined += row;
    if (c.width == kWidth && c.complete) {
      EXPECT_EQ(joined, raw) << c.name;
    }
    if (c.height == kRoomyHeight + 512) {
      EXPECT_EQ(joined, noise) << c.name;
    }
  }
}

}  // namespace
}  // namespace ql::media
