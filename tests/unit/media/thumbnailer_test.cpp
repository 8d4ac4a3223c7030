// Thumbnails from real images made on the fly, and the inputs that must end in
// the placeholder without costing a full-size decode.
#include "media/thumbnailer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "media/decode_guard.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

using testing::ScratchDir;
using testing::solid;

constexpr Box kBox{320, 320};

std::int64_t peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A PNG chunk: length, type, data and the CRC over type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = type + data;
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~crc);
}

// A valid PNG header that claims width x height RGBA pixels, with no pixel data.
std::string png_bomb(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IEND", "");
}

// A GIF whose screen and only frame claim width x height: its decoder would
// allocate the whole frame.
std::string gif_bomb(std::uint16_t width, std::uint16_t height) {
  auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  std::string gif = "GIF89a" + le16(width) + le16(height) + std::string{'\x80', 0, 0};
  gif += std::string(6, '\0');  // two-colour palette
  gif += "," + le16(0) + le16(0) + le16(width) + le16(height) + std::string{0};
  gif += std::string{2, 2, 0x4c, 0x01, 0, ';'};
  return gif;
}

class ThumbnailerTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(ThumbnailerTest, FitsTheBoxWithoutEnlarging) {
  struct Case {
    int width, height;
    const char* name;
    int out_width, out_height;
  } cases[] = {
      {1000, 500, "wide.jpg", 320, 160}, {500, 1000, "tall.png", 160, 320},
      {100, 60, "small.jpg", 100, 60},   {640, 640, "square.webp", 320, 320},
      {321, 100, "gif.gif", 320, 100},   {800, 400, "grey.bmp", 320, 160},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::save(solid(c.width, c.height, {200, 40, 40}), path);
    std::optional<std::string> jpeg = testing::thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << c.name;
    vips::VImage out = testing::decode(*jpeg);
    EXPECT_EQ(out.get_string("vips-loader"), std::string("jpegload_buffer")) << c.name;
    EXPECT_EQ(out.width(), c.out_width) << c.name;
    EXPECT_EQ(out.height(), c.out_height) << c.name;
    EXPECT_EQ(out.bands(), 3) << c.name;
  }
}

TEST_F(ThumbnailerTest, AlphaIsFlattenedOntoWhiteAndOtherModesBecomeRgb) {
  struct Case {
    const char* name;
    vips::VImage image;
    std::vector<double> expected;  // corner pixel
  } cases[] = {
      {"rgba.png", solid(400, 200, {0, 0, 0, 0}), {255, 255, 255}},
      {"half.webp", solid(400, 200, {0, 0, 0, 128}), {127, 127, 127}},
      {"grey-alpha.png", solid(400, 200, {0, 0}), {255, 255, 255}},
      {"grey.jpg", solid(400, 200, {90}), {90, 90, 90}},
      {"red.png", solid(400, 200, {255, 0, 0}), {255, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::save(c.image, path);
    std::optional<std::string> jpeg = testing::thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << c.name;
    vips::VImage out = testing::decode(*jpeg);
    ASSERT_EQ(out.bands(), 3) << c.name;
    std::vector<double> corner = out.getpoint(0, 0);
    for (int band = 0; band < 3; ++band)
      EXPECT_NEAR(corner[band], c.expected[band], 6) << c.name << " band " << band;
  }
}

TEST_F(ThumbnailerTest, PaletteWithTransparencyAndCmykGetRealThumbnails) {
  std::string palette = dir / "palette.png";
  testing::save(solid(300, 300, {10, 200, 10, 0}), palette, vips::VImage::option()->set("palette", true));
  std::string cmyk = dir / "cmyk.jpg";
  vips::VImage ink = solid(300, 300, {0, 0, 0, 0})
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  testing::save(ink, cmyk);
  for (const std::string& path : {palette, cmyk}) {
    std::optional<std::string> jpeg = testing::thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << path;
    vips::VImage out = testing::decode(*jpeg);
    EXPECT_EQ(out.bands(), 3) << path;
    EXPECT_GT(out.getpoint(0, 0)[0], 240) << path;  // transparent or no ink: white
  }
}

TEST_F(ThumbnailerTest, OrientationTagIsNotApplied) {
  std::string path = dir / "rotated.jpg";
  vips::VImage image = solid(600, 300, {50, 50, 50}).copy();
  image.set("orientation", 6);
  testing::save(image, path);
  std::optional<std::string> jpeg = testing::thumbnail_of(path, kBox);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(testing::decode(*jpeg).width(), 320);
  EXPECT_EQ(testing::decode(*jpeg).height(), 160);
}

TEST_F(ThumbnailerTest, DamagedOrForeignFilesGiveNothing) {
  std::string good = dir / "good.jpg";
  testing::save(vips::VImage::gaussnoise(1000, 800).cast(VIPS_FORMAT_UCHAR), good);
  std::string whole = testing::read_bytes(good);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated.jpg", whole.substr(0, whole.size() / 2)},
      {"empty.png", ""},
      {"text.webp", "this is not an image\n"},
      {"tiff-inside.png", ""},  // filled below: a real image of a format outside the set
  };
  std::string tiff = dir / "real.tif";
  testing::save(solid(100, 100, {9, 9, 9}), tiff);
  cases[3].bytes = testing::read_bytes(tiff);
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    EXPECT_FALSE(testing::thumbnail_of(path, kBox).has_value()) << c.name;
  }
  EXPECT_FALSE(testing::thumbnail_of(dir / "missing.jpg", kBox).has_value());
}

TEST_F(ThumbnailerTest, HeaderBombsAreRefusedWithoutAFullSizeDecode) {
  std::int64_t before = peak_rss_kb();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"bomb.png", png_bomb(30000, 30000)}, {"bomb.gif", gif_bomb(30000, 30000)}};
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    EXPECT_FALSE(testing::thumbnail_of(path, kBox).has_value()) << c.name;
  }
  // A full decode of either would need 3.6 GB.
  EXPECT_LT(peak_rss_kb() - before, 200 * 1024);
}

TEST(DecodeGuard, BoundsFullSizeDecodesAndKnowsItsLoaders) {
  struct Case {
    const char* loader;
    std::int64_t width, height;
    const char* leading;
    bool allowed;
  } cases[] = {
      {"jpegload", 4000, 3000, "", true},    {"jpegload", 30000, 30000, "", true},  // shrinks by 8 on load
      {"jpegload", 65000, 65000, "", false}, {"pngload", 4000, 3000, "", true},
      {"pngload", 30000, 30000, "", false},  {"gifload", 30000, 30000, "", false},
      {"webpload", 16000, 16000, "", true},  {"magickload", 800, 600, "BM", true},
      {"magickload", 800, 600, "8B", false}, {"tiffload", 100, 100, "", false},
      {"svgload", 100, 100, "", false},      {"pngload", 0, 0, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_allowed({c.loader, c.width, c.height}, kBox, c.leading), c.allowed)
        << c.loader << " " << c.width << "x" << c.height;
}

TEST(GeneratedPlaceholder, BoxSizedGreyJpeg) {
  for (Box box : {Box{320, 320}, Box{200, 100}}) {
    vips::VImage out = testing::decode(generated_placeholder(box));
    EXPECT_EQ(out.width(), box.width);
    EXPECT_EQ(out.height(), box.height);
    ASSERT_EQ(out.bands(), 3);
    for (double v : out.getpoint(box.width / 2, box.height / 2)) EXPECT_NEAR(v, 235, 1);
  }
}

}  // namespace
}  // namespace ql::media
