// What one thumbnail may cost, whatever the file claims: the shrunk image that
// reaches the Lanczos step stays within a few times the thumbnail on each axis,
// every decode holds no more than it asked of the budget, and what it asks
// follows the pixels it must decode and show, never one side's length. Each
// extreme shape is tried in every format that can express it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "media/decode_budget.h"
#include "media/image_decoder.h"
#include "unit/media/banded_pictures.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

using ::ql::testing::cropped;
using ::ql::testing::gif_file;
using ::ql::testing::jpeg_file;
using ::ql::testing::Picture;
using ::ql::testing::rotated;
using ::ql::testing::solid;
using ::ql::testing::TempDir;
using ::ql::testing::webp_file;

constexpr Box kBox{320, 320};
constexpr std::int64_t kMiB = 1 << 20;

std::string le16(std::uint32_t v) { return {char(v & 0xff), char(v >> 8 & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An 8-bit RLE bitmap of width x height whose only run is "end of bitmap":
// sixty-odd bytes for any size, every pixel palette index 0.
std::string empty_rle8(std::int32_t width, std::int32_t height) {
  std::string palette = std::string{char(40), char(80), char(120), 0} + std::string(4, '\0');
  std::string pixels{0, 1};
  std::string info = le32(40) + le32(width) + le32(height) + le16(1) + le16(8) + le32(1) +
                     le32(pixels.size()) + le32(2835) + le32(2835) + le32(2) + le32(0);
  std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
  return "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset) + info + palette + pixels;
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// An 8-bit grey PNG of width x height, every pixel 100, deflated as a whole.
std::string grey_png(std::uint32_t width, std::uint32_t height) {
  std::string raw;
  raw.reserve((std::size_t{width} + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) raw += '\0' + std::string(width, char(100));
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  packed.resize(size);
  std::string ihdr = be32(width) + be32(height) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

struct Decoded {
  bool ok = false;
  Size image, thumbnail;
  std::int64_t held = 0;
  std::vector<std::uint8_t> pixels;  // of the shrunk image
};

Decoded decode_file(const std::string& path, std::int64_t budget_bytes = kSharedDecodeBytes) {
  DecodeBudget budget(budget_bytes);
  Decoded result;
  {
    DecodeBudget::Lease lease(budget);
    OpenFile file = testing::open_for_reading(path);
    std::optional<DecodedImage> decoded = decode_for_thumbnail(file.fd(), kBox, lease);
    result.held = lease.held();
    if (decoded)
      result = {true, decoded->image.size, decoded->thumbnail, lease.held(),
                std::move(decoded->image.pixels)};
  }
  EXPECT_EQ(budget.in_use(), 0) << path << ": the lease gives its share back";
  return result;
}

class DecodeBoundsTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(DecodeBoundsTest, ExtremeShapesCostWhatIsShownNotTheirLongSide) {
  struct Case {
    std::string name;
    std::string bytes;
    Size thumbnail;
    std::int64_t max_held;  // what the decode may ask of the budget
  };
  Picture line = ::ql::testing::joined_channels(
      {::ql::testing::noise(65500, 2, 60, 1), solid(65500, 2, {9}), solid(65500, 2, {9})});
  Picture webp_line = cropped(line, 0, 0, 16383, 2);
  const Case cases[] = {
      // Named .png, as a crafted file would be to be admitted: the content decides.
      {"wide-rle8.png", empty_rle8(40'000'000, 1), {320, 1}, 4 * kMiB},
      {"tall-rle8.png", empty_rle8(1, 40'000'000), {1, 320}, 4 * kMiB},
      {"top-down-rle8.bmp", empty_rle8(40'000'000, -1), {320, 1}, 4 * kMiB},
      // libspng keeps two raw rows and we keep one decoded: a long row costs
      // three times its length, within the pixel budget's bound.
      {"wide-grey.png", grey_png(40'000'000, 1), {320, 1}, kMaxDecodeBytes},
      {"tall-grey.png", grey_png(1, 4'000'000), {1, 320}, 20 * kMiB},
      {"wide.jpg", jpeg_file(line), {320, 1}, 32 * kMiB},
      {"tall.jpg", jpeg_file(rotated(line)), {1, 320}, 32 * kMiB},
      {"wide.gif", gif_file({cropped(line, 0, 0, 65500, 1)}), {320, 1}, 4 * kMiB},
      {"tall.gif", gif_file({rotated(cropped(line, 0, 0, 65500, 1))}), {1, 320}, 4 * kMiB},
      {"wide-lossy.webp", webp_file(webp_line), {320, 1}, 4 * kMiB},
      {"tall-lossless.webp", webp_file(rotated(webp_line), {.lossless = true}), {1, 320}, 4 * kMiB},
  };
  for (const Case& c : cases) {
    std::string path = dir / ("case-" + c.name);
    testing::write_bytes(path, c.bytes);
    Decoded decoded = decode_file(path);
    ASSERT_TRUE(decoded.ok) << c.name;
    EXPECT_EQ(decoded.thumbnail, c.thumbnail) << c.name;
    // At least the thumbnail, and less than four times it, on each axis.
    EXPECT_GE(decoded.image.width, c.thumbnail.width) << c.name;
    EXPECT_GE(decoded.image.height, c.thumbnail.height) << c.name;
    EXPECT_LT(decoded.image.width, 4 * c.thumbnail.width) << c.name;
    EXPECT_LT(decoded.image.height, 4 * c.thumbnail.height) << c.name;
    EXPECT_LE(decoded.held, c.max_held) << c.name;
    EXPECT_TRUE(testing::thumbnail_of(path, kBox).has_value()) << c.name;
    // What it asked for covers what it held (a little slack for the allocator's own pages).
    std::int64_t growth = testing::peak_growth_bytes(path, kBox);
    if (growth >= 0) {
      EXPECT_LE(growth, decoded.held + 2 * kMiB) << c.name;
    }
  }
}

// Pictures of 48 and 176 Mpx whose rows stream into the shrinker get their
// thumbnail holding what the shrinker keeps and a few rows of the file, however
// many pixels they have; those decoded whole hold the whole picture, within one
// decode's share or not at all.
TEST_F(DecodeBoundsTest, LargePicturesGetThumbnailsWithinTheirShare) {
  enum class Kind { png, interlaced_grey_png, gif, interlaced_gif, bmp8, bmp1 };
  struct Case {
    Kind kind;
    std::string name;
    Size full;
    bool thumbnail;
    std::int64_t max_held;
  };
  constexpr Size kLarge{8000, 6000}, kHuge{16000, 11000};
  // libspng may keep chunks it reads besides, up to 16 MB.
  constexpr std::int64_t kStreamed = 4 * kMiB, kPngStreamed = 20 * kMiB;
  const Case cases[] = {
      {Kind::png, "large.png", kLarge, true, kPngStreamed},
      {Kind::png, "huge.png", kHuge, true, kPngStreamed},
      {Kind::gif, "large.gif", kLarge, true, kStreamed},
      {Kind::gif, "huge.gif", kHuge, true, kStreamed},
      {Kind::bmp8, "large.bmp", kLarge, true, kStreamed},
      {Kind::bmp1, "huge.bmp", kHuge, true, kStreamed},
      // A byte a pixel, held whole.
      {Kind::interlaced_grey_png, "large-interlaced.png", kLarge, true, 48'000'000 + kPngStreamed},
      {Kind::interlaced_grey_png, "huge-interlaced.png", kHuge, false, 0},
      {Kind::interlaced_gif, "large-interlaced.gif", kLarge, true, 48'000'000 + kStreamed},
      {Kind::interlaced_gif, "huge-interlaced.gif", kHuge, false, 0},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    switch (c.kind) {
      case Kind::png:
      case Kind::interlaced_grey_png:
        testing::write_banded_png(path, c.full, c.kind != Kind::png, c.kind != Kind::png);
        break;
      case Kind::gif:
      case Kind::interlaced_gif:
        testing::write_banded_gif(path, c.full, c.kind == Kind::interlaced_gif);
        break;
      case Kind::bmp8:
      case Kind::bmp1:
        testing::write_banded_bmp(path, c.full, c.kind == Kind::bmp8 ? 8 : 1);
        break;
    }
    Decoded decoded = decode_file(path);
    ASSERT_EQ(decoded.ok, c.thumbnail) << c.name;
    if (!c.thumbnail) {
      EXPECT_EQ(decoded.held, 0) << c.name << ": refused before anything is held";
      std::filesystem::remove(path);
      continue;
    }
    Size thumbnail = thumbnail_size(c.full, kBox);
    EXPECT_EQ(decoded.thumbnail, thumbnail) << c.name;
    EXPECT_GE(decoded.image.width, thumbnail.width) << c.name;
    EXPECT_LT(decoded.image.width, 4 * thumbnail.width) << c.name;
    EXPECT_LT(decoded.image.height, 4 * thumbnail.height) << c.name;
    EXPECT_LE(decoded.held, c.max_held) << c.name;
    // The top band at the top, the last at the bottom.
    auto expected = [&](int band) {
      if (c.kind == Kind::bmp1) band %= 2;
      std::array<std::uint8_t, 3> colour = testing::kBandColours[band];
      if (c.kind == Kind::interlaced_grey_png) colour.fill(colour[0]);
      return std::vector<std::uint8_t>(colour.begin(), colour.end());
    };
    std::size_t last_row = std::size_t{3} * decoded.image.width * (decoded.image.height - 1);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded.pixels.begin(), decoded.pixels.begin() + 3), expected(0))
        << c.name;
    EXPECT_EQ(
        std::vector<std::uint8_t>(decoded.pixels.begin() + last_row, decoded.pixels.begin() + last_row + 3),
        expected(testing::kBands - 1))
        << c.name;
    std::int64_t growth = testing::peak_growth_bytes(path, kBox);
    if (growth >= 0) {
      EXPECT_LE(growth, decoded.held + 2 * kMiB) << c.name;
    }
    std::filesystem::remove(path);
  }
}

// A PNG's image data inflated whole is held within what the decode states,
// and only when the budget has room for it; without, it streams to the same pixels.
TEST_F(DecodeBoundsTest, PngImageDataIsInflatedWholeOnlyWithRoomForIt) {
  constexpr Size kFull{5000, 4000};  // 20 MB of grey, more than what streaming states
  std::string path = dir / "grey.png";
  testing::write_banded_png(path, kFull, true, false);
  Decoded whole = decode_file(path);
  ASSERT_TRUE(whole.ok);
  EXPECT_GT(whole.held, std::int64_t{kFull.width} * kFull.height);
  EXPECT_LE(whole.held, std::int64_t{kFull.width} * kFull.height + 4 * kMiB);
  std::int64_t growth = testing::peak_growth_bytes(path, kBox);
  if (growth >= 0) {
    EXPECT_LE(growth, whole.held + 2 * kMiB);
  }
  constexpr std::int64_t kRoomForStreaming = 19 * kMiB;
  Decoded streamed = decode_file(path, kRoomForStreaming);
  ASSERT_TRUE(streamed.ok);
  EXPECT_LE(streamed.held, kRoomForStreaming);
  EXPECT_EQ(streamed.pixels, whole.pixels);
}

TEST_F(DecodeBoundsTest, ShrinkFactorsFollowEachAxis) {
  struct Case {
    Size full, target;
    Shrink expected;
  } cases[] = {
      {{40'000'000, 1}, {320, 1}, {62'500, 1}}, {{1, 40'000'000}, {1, 320}, {1, 62'500}},
      {{4000, 3000}, {320, 240}, {6, 6}},       {{1279, 1279}, {320, 320}, {1, 1}},
      {{1280, 100}, {320, 25}, {2, 2}},         {{300, 200}, {300, 200}, {1, 1}},
  };
  for (const Case& c : cases) {
    Shrink got = whole_shrink(c.full, c.target);
    EXPECT_EQ(got, c.expected) << c.full.width << "x" << c.full.height;
    Size shrunk = shrunk_size(c.full, got);
    EXPECT_LT(shrunk.width, 4 * c.target.width) << c.full.width << "x" << c.full.height;
    EXPECT_LT(shrunk.height, 4 * c.target.height) << c.full.width << "x" << c.full.height;
  }
}

TEST_F(DecodeBoundsTest, RowsInPiecesAndBottomUpShrinkAsWholeRowsTopDown) {
  // 7 x 5 pixels of distinct values, shrunk by 3 x 2, three ways.
  std::vector<std::uint8_t> image(7 * 5 * 3);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 % 251);
  auto row = [&](int y) { return image.data() + static_cast<std::size_t>(y) * 7 * 3; };
  RowShrinker whole({7, 5}, {3, 2});
  for (int y = 0; y < 5; ++y) whole.add_row(row(y));
  RowShrinker pieces({7, 5}, {3, 2});
  pieces.add_pixels(image.data(), 4);  // pieces may cross rows
  pieces.add_pixels(image.data() + 4 * 3, 7 * 5 - 4);
  RowShrinker bottom_up({7, 5}, {3, 2}, RowShrinker::Order::bottom_up);
  for (int y = 4; y >= 0; --y) bottom_up.add_row(row(y));
  ASSERT_TRUE(whole.done() && pieces.done() && bottom_up.done());
  RgbImage expected = whole.take();
  EXPECT_EQ(expected.size, (Size{3, 3}));
  EXPECT_EQ(pieces.take().pixels, expected.pixels);
  EXPECT_EQ(bottom_up.take().pixels, expected.pixels);
  // A run of one colour counts as that many pixels.
  RowShrinker runs({7, 1}, {3, 1});
  const std::uint8_t grey[3] = {10, 20, 30};
  runs.add_run(grey, 7);
  EXPECT_EQ(runs.take().pixels, (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

// Rows of 1, 2, 4 and 8-bit indices, packed as PNG packs them, as `bits`.
std::vector<std::uint8_t> packed_rows(const std::vector<std::uint8_t>& indices, Size size, int bits) {
  std::size_t row_bytes = (static_cast<std::size_t>(size.width) * bits + 7) / 8;
  std::vector<std::uint8_t> rows(row_bytes * size.height, 0);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      std::size_t bit = static_cast<std::size_t>(x) * bits;
      rows[y * row_bytes + bit / 8] |= static_cast<std::uint8_t>(
          indices[static_cast<std::size_t>(y) * size.width + x] << (8 - bits - bit % 8));
    }
  return rows;
}

TEST(RowShrinker, IndexedPixelsShrinkAsTheirColours) {
  struct Case {
    Size full;
    Shrink factors;
  } cases[] = {
      {{7, 5}, {3, 2}},       {{20, 3}, {1, 3}},
      {{5, 4}, {1, 1}},       {{9000, 2}, {4500, 2}},  // more pixels a block than one packed sum holds
      {{100, 100}, {91, 91}}, {{37, 9}, {9, 4}},
  };
  IndexedColours colours;
  std::vector<std::uint8_t> palette(256 * 3);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 101 % 256);
  for (int i = 0; i < 256; ++i) colours.set(i, &palette[static_cast<std::size_t>(i) * 3]);
  for (const Case& c : cases)
    for (int bits : {8, 4, 2, 1})
      for (auto order : {RowShrinker::Order::top_down, RowShrinker::Order::bottom_up}) {
        std::string name = std::to_string(c.full.width) + "x" + std::to_string(c.full.height) + ", " +
                           std::to_string(bits) + " bits";
        std::size_t pixels = static_cast<std::size_t>(c.full.width) * c.full.height;
        std::vector<std::uint8_t> indices(pixels), rgb(pixels * 3);
        for (std::size_t i = 0; i < pixels; ++i) {
          indices[i] = static_cast<std::uint8_t>((i * i % 251 + (i % 7 == 0 ? 5 : 0)) & ((1 << bits) - 1));
          std::copy_n(colours.rgb(indices[i]), 3, &rgb[i * 3]);
        }
        RowShrinker by_colour(c.full, c.factors, order), by_index(c.full, c.factors, order);
        by_colour.add_pixels(rgb.data(), static_cast<std::int64_t>(pixels));
        if (bits == 8) {
          // In pieces of 3 pixels that cross rows and blocks.
          for (std::size_t at = 0; at < pixels; at += 3)
            by_index.add_indexed(indices.data() + at,
                                 static_cast<std::int64_t>(std::min<std::size_t>(3, pixels - at)), colours);
        } else {
          std::vector<std::uint8_t> rows = packed_rows(indices, c.full, bits);
          PackedIndices packed(colours, bits);
          std::size_t row_bytes = rows.size() / c.full.height;
          for (int y = 0; y < c.full.height; ++y)
            by_index.add_packed(rows.data() + y * row_bytes, c.full.width, packed);
        }
        ASSERT_TRUE(by_colour.done() && by_index.done()) << name;
        EXPECT_EQ(by_index.take().pixels, by_colour.take().pixels) << name;
      }
}

TEST(DecodeBudget, DecodesShareOneBudgetAndWaitForRoom) {
  DecodeBudget budget(100 * kMiB, std::chrono::milliseconds(100));
  {
    DecodeBudget::Lease first(budget);
    EXPECT_TRUE(first.hold(60 * kMiB));
    EXPECT_TRUE(first.hold(30 * kMiB)) << "a smaller figure keeps the share";
    EXPECT_EQ(budget.in_use(), 60 * kMiB);
    DecodeBudget::Lease second(budget);
    EXPECT_FALSE(second.hold(50 * kMiB)) << "no room within the wait";
    EXPECT_TRUE(second.hold(40 * kMiB));
    EXPECT_EQ(budget.in_use(), 100 * kMiB);
  }
  EXPECT_EQ(budget.in_use(), 0);
  DecodeBudget::Lease alone(budget);
  EXPECT_FALSE(alone.hold(101 * kMiB)) << "more than the whole budget never fits";
  {
    // A decode that can do with less asks for more only if the room is there now.
    DecodeBudget::Lease first(budget), second(budget);
    EXPECT_TRUE(first.hold(70 * kMiB));
    EXPECT_TRUE(second.hold(20 * kMiB));
    auto start = DecodeBudget::Clock::now();
    EXPECT_FALSE(second.hold_if_room(40 * kMiB));
    EXPECT_LT(DecodeBudget::Clock::now() - start, std::chrono::milliseconds(100)) << "without waiting";
    EXPECT_EQ(second.held(), 20 * kMiB);
    EXPECT_EQ(second.short_of(), 0) << "nothing to wait for";
    EXPECT_TRUE(second.hold_if_room(30 * kMiB));
    EXPECT_EQ(budget.in_use(), 100 * kMiB);
  }
  DecodeBudget large(4 * kMaxDecodeBytes);
  DecodeBudget::Lease big(large);
  EXPECT_FALSE(big.hold(kMaxDecodeBytes + 1)) << "more than one decode may hold";
  // A decode that finds no room waits until another gives its share back.
  DecodeBudget shared(100 * kMiB, std::chrono::seconds(30));
  std::promise<void> holding, done;
  std::thread other([&] {
    DecodeBudget::Lease lease(shared);
    EXPECT_TRUE(lease.hold(80 * kMiB));
    holding.set_value();
    done.get_future().wait();
  });
  holding.get_future().wait();
  std::thread finish([&] { done.set_value(); });
  DecodeBudget::Lease waiter(shared);
  EXPECT_TRUE(waiter.hold(90 * kMiB));
  finish.join();
  other.join();
}

}  // namespace
}  // namespace ql::media
