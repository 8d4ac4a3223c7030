// Thumbnails from real images made on the fly, the decoder chosen by content
// only, and the inputs that must end in the placeholder without costing a
// full-size decode.
#include "media/thumbnailer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstring>
#include <random>

#include "media/image_decoder.h"
#include "media/pixels.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

using namespace std::string_literals;
using ::ql::testing::animated_webp_file;
using ::ql::testing::decode_jpeg;
using ::ql::testing::gif_file;
using ::ql::testing::jpeg_file;
using ::ql::testing::Picture;
using ::ql::testing::png_file;
using ::ql::testing::solid;
using ::ql::testing::stacked;
using ::ql::testing::TempDir;
using ::ql::testing::webp_file;
using testing::open_for_reading;
using testing::thumbnail_of;

// The output sizes expected throughout this file follow from this box: a 1000 x 500 picture comes
// out 320 x 160, and one that already fits keeps its size.
constexpr Box kBox{320, 320};
// The two colours are each other's mirror in red and blue, so a picture turned upside down or
// decoded with red and blue exchanged fails the colour check by a wide margin.
const std::vector<int> kTop{200, 30, 30};
const std::vector<int> kBottom{30, 30, 200};

// Linux reports this figure in kilobytes. It is the highest resident size the process has reached
// so far and does not fall when memory is released, so a difference of two readings shows growth
// beyond the earlier peak.
std::int64_t peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// PNG and JPEG store their numbers most significant byte first; the two little-endian helpers
// below serve GIF, BMP and WebP.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(std::uint32_t v) { return {char(v & 0xff), char(v >> 8 & 0xff)}; }
// The low half goes first: 0x12345678 becomes the bytes 78 56 34 12. A negative int passed in
// wraps to its two's complement form, which make_bmp relies on for the height of a top-down
// picture.
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// A PNG chunk: length, type, data and the CRC over type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : body) {
    crc ^= c;
    // The expression 0u - (crc & 1u) is either zero or all ones, so the polynomial is mixed in
    // just when the bit about to be shifted out is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  // The length counts the data alone, without the four type bytes, while the checksum covers both.
  // CRC-32 starts from all ones and is stored inverted, hence the complement.
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~crc);
}

// A valid PNG header that claims width x height RGBA pixels, with no pixel data.
std::string png_bomb(std::uint32_t width, std::uint32_t height) {
  // After the two sizes come depth 8, colour type 6 (RGBA), then compression, filter and interlace
  // at 0: 13 bytes in all. The chunk checksums are correct, so they give a decoder no reason to
  // stop before it looks at the size.
  std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IEND", "");
}

// A GIF whose screen and only frame claim width x height: its decoder would
// allocate the whole frame.
std::string gif_bomb(std::uint16_t width, std::uint16_t height) {
  // The flag byte 0x80 announces a global colour table of the smallest size, two entries of three
  // bytes, which is why exactly six zero bytes follow the screen header.
  std::string gif = "GIF89a" + le16(width) + le16(height) + std::string{'\x80', 0, 0};
  gif += std::string(6, '\0');  // two-colour palette
  // The frame starts at 0, 0 and spans the whole screen; its last byte says there is no local
  // colour table and no interlacing. The braces matter in std::string{0}: they make a string of
  // one zero byte.
  gif += "," + le16(0) + le16(0) + le16(width) + le16(height) + std::string{0};
  // Minimum code size, a sub-block of two bytes, the empty block that ends the data, and the
  // trailer. The file stays a few dozen bytes long whatever size it claims.
  gif += std::string{2, 2, 0x4c, 0x01, 0, ';'};
  return gif;
}

// A real JPEG whose frame header is patched to claim width x height.
std::string jpeg_bomb(std::uint16_t width, std::uint16_t height) {
  std::string jpeg = jpeg_file(solid(16, 16, {1, 2, 3}));
  // Looks for the baseline frame marker. Two marker bytes, two length bytes and one precision byte
  // precede the sizes, so they begin at offset 5, height before width, 16 bits each. Putting the
  // height in the upper half of one big-endian number writes both in that order.
  std::size_t sof = jpeg.find("\xff\xc0");
  jpeg.replace(sof + 5, 4, be32(std::uint32_t{height} << 16 | width));
  return jpeg;
}

// A real lossless WebP whose header is patched to claim width x height.
std::string webp_bomb(std::uint32_t width, std::uint32_t height) {
  std::string webp = webp_file(solid(16, 16, {1, 2, 3}), {.lossless = true});
  std::size_t bits = webp.find("VP8L") + 9;  // chunk type, size, signature byte
  // The four header bytes hold width - 1 in 14 bits, height - 1 in 14 bits and 4 bits of flags and
  // version. Those last four are kept from the real file so that the claimed size is all that
  // changes. Sizes up to 16384 fit.
  std::uint32_t flags = static_cast<unsigned char>(webp[bits + 3]) & 0xf0;
  webp.replace(bits, 4, le32((width - 1) | (height - 1) << 14 | flags << 24));
  return webp;
}

struct Rgb {
  std::uint8_t r, g, b;
};

// A BMP, top half `top` and bottom half `bottom`, in one of the stored forms.
struct BmpForm {
  const char* name;
  int bits;
  std::uint32_t compression;  // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
  bool top_down;
  bool core_header;  // OS/2 1.x
};

// The parts are built from the back: the pixels and palette must exist before the headers can
// state their sizes and offsets. A 4-bit form must be run-length coded, as the plain branches
// write no 4-bit pixels, and a core header goes with plain, bottom-up forms since it has no field
// for anything else.
std::string make_bmp(int width, int height, const BmpForm& form, Rgb top, Rgb bottom) {
  auto is_top = [&](int stored_row) {
    // BMP stores the bottom row first unless told otherwise. With height 300, stored row 0 is
    // picture row 299 and takes the bottom colour; in a top-down file it is picture row 0 and
    // takes the top one.
    return (form.top_down ? stored_row : height - 1 - stored_row) < height / 2;
  };
  std::string palette;
  if (form.bits <= 8) {  // index 0 the bottom colour, 1 the top one
    for (Rgb c : {bottom, top}) {
      // Palette entries are stored blue, green, red. The 40-byte header expects a fourth, unused
      // byte in each entry, the OS/2 core header does not.
      palette += std::string{char(c.b), char(c.g), char(c.r)};
      if (!form.core_header) palette += '\0';
    }
  }
  // The three masks stand between the header and the pixels, so the pixel offset below has to
  // count their 12 bytes.
  std::string masks = form.compression == 3 ? le32(0xf800) + le32(0x07e0) + le32(0x001f) : "";  // 5-6-5
  std::string pixels;
  // Rows are padded to whole 32-bit words. Width 700 at 1 bit gives (700 + 31) / 32 = 22 words, or
  // 88 bytes.
  std::size_t stride = (static_cast<std::size_t>(width) * form.bits + 31) / 32 * 4;
  for (int y = 0; y < height; ++y) {
    Rgb c = is_top(y) ? top : bottom;
    std::uint8_t index = is_top(y) ? 1 : 0;
    std::string row;
    if (form.compression == 1 || form.compression == 2) {
      // Five literal pixels (padded to a whole 16-bit word), then runs, then the end of the row.
      char pair = char(form.compression == 2 ? index * 0x11 : index);
      // A zero byte followed by a count of 3 or more starts literal pixels; smaller counts are
      // commands. RLE4 packs two pixels in a byte, so index 1 gives 0x11, 0x11 and a last 0x10
      // whose low half is unused. Without the padding byte the decoder would read the following
      // runs one byte out of step.
      row = form.compression == 2 ? std::string{0, 5, pair, pair, char(index << 4), 0}
                                  : std::string{0, 5, pair, pair, pair, pair, pair, 0};
      // A run's length is a single byte, so longer stretches are split: width 700 leaves 695
      // pixels after the literals, written as 255, 255 and 185.
      for (int left = width - 5; left > 0; left -= 255) row += std::string{char(std::min(left, 255)), pair};
      pixels += row + std::string{0, 0};
      continue;
    }
    if (form.bits == 1) row = std::string((width + 7) / 8, index ? '\xff' : '\0');
    if (form.bits == 8) row = std::string(width, char(index));
    for (int x = 0; x < width && form.bits > 8; ++x) {
      // The colour 200, 32, 32 becomes 25, 8, 4 in 5-6-5, packed as 0xC904 and stored as 04 C9.
      if (form.bits == 16) row += le16((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
      if (form.bits == 24) row += std::string{char(c.b), char(c.g), char(c.r)};
      if (form.bits == 32) row += std::string{char(c.b), char(c.g), char(c.r), 0};
    }
    // Pads a plain row to its stride. A 24-bit row of 701 pixels, for example, would grow from
    // 2103 to 2104 bytes.
    row.resize(stride, '\0');
    pixels += row;
  }
  // Marks the end of the bitmap, after the end-of-row mark of the last row.
  if (form.compression == 1 || form.compression == 2) pixels += std::string{0, 1};
  // The core header is 12 bytes with 16-bit sizes and ends at the depth. In the longer one a
  // negative height means top-down, so 300 is written as -300, and the palette length is given in
  // entries of four bytes: 2 for the indexed forms, 0 for the rest.
  std::string info = form.core_header
                         ? le32(12) + le16(width) + le16(height) + le16(1) + le16(form.bits)
                         : le32(40) + le32(width) + le32(form.top_down ? -height : height) + le16(1) +
                               le16(form.bits) + le32(form.compression) + le32(pixels.size()) + le32(2835) +
                               le32(2835) + le32(palette.size() / 4) + le32(0);
  // The file header takes 14 bytes, so pixels start at 54 in a plain 24-bit file, 26 with the core
  // header, 66 with bit masks and 62 with a two-colour palette.
  std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + masks.size() + palette.size());
  return "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset) + info + masks + palette + pixels;
}

// A real BMP header that claims width x height 24-bit pixels, with few of them.
std::string bmp_bomb(std::uint32_t width, std::uint32_t height) {
  // Width and height sit at offset 18, behind the 14-byte file header and the 4-byte header
  // length. The body keeps its 48 bytes of pixels, and the size fields elsewhere still describe
  // the 4 x 4 picture.
  std::string bmp = make_bmp(4, 4, {"", 24, 0, false, false}, {}, {});
  return bmp.replace(18, 8, le32(width) + le32(height));
}

// Top half kTop, bottom half kBottom.
Picture two_tone(int width, int height) {
  // An odd height gives its extra row to the bottom half: 2999 rows split into 1499 and 1500.
  return stacked(solid(width, height / 2, kTop), solid(width, height - height / 2, kBottom));
}

// The frames of an animation: the first two-tone, the second green.
std::vector<Picture> animation(int width, int height) {
  // A thumbnail taken from the second frame, or blended from both, would show green and fail the
  // two-tone check.
  return {two_tone(width, height), solid(width, height, {30, 200, 30})};
}

// Samples one row in the middle of each half, clear of the border where shrinking and JPEG
// compression mix the colours. The tolerance of 12 allows for lossy encoding on the way in and
// out. The picture needs three channels.
void expect_two_tone(const Picture& out, const std::string& name) {
  for (auto [y, expected] : {std::pair{out.height / 4, kTop}, std::pair{out.height * 3 / 4, kBottom}}) {
    std::vector<int> pixel = out.pixel(out.width / 2, y);
    for (int band = 0; band < 3; ++band) EXPECT_NEAR(pixel[band], expected[band], 12) << name << " row " << y;
  }
}

class ThumbnailerTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// The longer side is brought to 320 and the other is rounded to the nearest pixel: 4001 x 2999
// gives 239.9, so 240, and 3000 x 20 gives 2.1, so 2.
TEST_F(ThumbnailerTest, EachFormatFitsTheBoxWithoutEnlarging) {
  struct Case {
    const char* name;
    std::string bytes;
    int out_width, out_height;
  } cases[] = {
      {"wide.jpg", jpeg_file(two_tone(1000, 500)), 320, 160},
      {"tall.png", png_file(two_tone(500, 1000)), 160, 320},
      {"small.jpg", jpeg_file(two_tone(100, 60)), 100, 60},
      {"square.webp", webp_file(two_tone(640, 640)), 320, 320},
      {"gif.gif", gif_file({two_tone(321, 100)}), 320, 100},
      {"odd.jpg", jpeg_file(two_tone(4001, 2999)), 320, 240},
      {"thin.png", png_file(two_tone(3000, 20)), 320, 2},
      {"progressive.jpg", jpeg_file(two_tone(1000, 500), {.progressive = true}), 320, 160},
      {"interlaced.png", png_file(two_tone(1000, 500), {.interlaced = true}), 320, 160},
      {"deep.png", png_file(two_tone(1000, 500), {.sixteen_bits = true}), 320, 160},
      {"animated.gif", gif_file(animation(400, 200)), 320, 160},
      {"animated.webp", animated_webp_file(animation(400, 200)), 320, 160},
      {"lossless.webp", webp_file(two_tone(1000, 500), {.lossless = true}), 320, 160},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    std::optional<std::string> jpeg = thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << c.name;
    Picture out = decode_jpeg(*jpeg);
    EXPECT_EQ(out.width, c.out_width) << c.name;
    EXPECT_EQ(out.height, c.out_height) << c.name;
    ASSERT_EQ(out.channels, 3) << c.name;
    // The 3000 x 20 picture shrinks to two rows, too few to sample a half away from the border.
    if (c.out_height >= 20) expect_two_tone(out, c.name);
  }
}

// The GIF decoder is hand-written: its pixels must be the ones encoded, every
// one, whatever the colour table's size and the order of the rows.
TEST_F(ThumbnailerTest, GifPixelsAreThoseEncoded) {
  // The fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (int bits : {1, 4, 8}) {
    // Noise of 2^bits random colours.
    std::vector<std::array<std::uint8_t, 3>> colours(std::size_t{1} << bits);
    for (auto& colour : colours)
      for (auto& sample : colour) sample = static_cast<std::uint8_t>(random());
    // Noise leaves no long runs of one colour, so the decoder meets many different code sequences.
    // At 300 x 200 the picture fits the box and is not shrunk, which is what makes a byte-for-byte
    // comparison possible.
    Picture noise{300, 200, 3, {}};
    for (int i = 0; i < noise.width * noise.height; ++i) {
      const auto& colour = colours[random() % colours.size()];
      noise.samples.insert(noise.samples.end(), colour.begin(), colour.end());
    }
    for (bool interlace : {false, true}) {
      std::string name = "noise-" + std::to_string(bits) + (interlace ? "-interlaced" : "") + ".gif";
      testing::write_bytes(dir / name, gif_file({noise}, {.bits = bits, .interlaced = interlace}));
      OpenFile file = open_for_reading(dir / name);
      DecodeBudget budget;
      DecodeBudget::Lease lease(budget);
      // Calls the decoder directly instead of going through a thumbnail, because the JPEG encoding
      // of a thumbnail would alter the samples.
      std::optional<DecodedImage> ours = decode_for_thumbnail(file.fd(), kBox, lease);
      ASSERT_TRUE(ours.has_value()) << name;
      ASSERT_EQ(ours->image.size, (Size{300, 200})) << name;
      EXPECT_TRUE(ours->image.pixels == noise.samples) << name;
    }
  }
}

TEST_F(ThumbnailerTest, BitmapsInEveryStoredForm) {
  const BmpForm forms[] = {
      {"24-bit.bmp", 24, 0, false, false}, {"top-down.bmp", 24, 0, true, false},
      {"32-bit.bmp", 32, 0, false, false}, {"565.bmp", 16, 3, false, false},
      {"palette.bmp", 8, 0, false, false}, {"1-bit.bmp", 1, 0, false, false},
      {"rle8.bmp", 8, 1, false, false},    {"rle4.bmp", 4, 2, false, false},
      {"os2.bmp", 24, 0, false, true},
  };
  // Each channel lies within 2 of kTop and kBottom, so expect_two_tone still applies.
  Rgb top{200, 32, 32}, bottom{32, 32, 200};  // exact in 5-6-5
  for (const BmpForm& form : forms) {
    std::string path = dir / form.name;
    testing::write_bytes(path, make_bmp(700, 300, form, top, bottom));
    std::optional<std::string> jpeg = thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << form.name;
    Picture out = decode_jpeg(*jpeg);
    EXPECT_EQ(out.width, 320) << form.name;
    // 300 x 320 / 700 is 137.1.
    EXPECT_EQ(out.height, 137) << form.name;
    expect_two_tone(out, form.name);
    // Cut short, the same file gives nothing.
    std::string whole = testing::read_bytes(path);
    // Half the file still holds the complete headers, masks and palette in each of these forms, so
    // it is the missing pixels that must make the decoder give up.
    testing::write_bytes(path, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(thumbnail_of(path, kBox).has_value()) << form.name << " truncated";
  }
}

TEST_F(ThumbnailerTest, RunsLongerThanTheirRowStopAtItsEnd) {
  // 6 x 2, bottom row red, top row green; the bottom row's run asks for 9
  // pixels, 3 more than the row holds, in both run-length depths.
  struct Case {
    const char* name;
    std::uint32_t compression;
    int bits;
    // One pair per run, count then colour: 9 of index 1, end of row, 6 of index 2, end of row, end
    // of bitmap. RLE4 names two alternating pixels per run, hence 0x11 and 0x22.
    std::string runs;
  } cases[] = {
      {"rle8.bmp", 1, 8, std::string{9, 1, 0, 0, 6, 2, 0, 0, 0, 1}},
      {"rle4.bmp", 2, 4, std::string{9, 0x11, 0, 0, 6, 0x22, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // Index 0 is black and used by no run, so a pixel left unwritten would stand out from the red
    // and green.
    std::string palette =
        std::string{0, 0, 0, 0} + std::string{0, 0, char(255), 0} + std::string{0, char(255), 0, 0};
    std::string info = le32(40) + le32(6) + le32(2) + le16(1) + le16(c.bits) + le32(c.compression) +
                       le32(c.runs.size()) + le32(2835) + le32(2835) + le32(3) + le32(0);
    std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    std::string path = dir / c.name;
    testing::write_bytes(
        path, "BM" + le32(offset + c.runs.size()) + le32(0) + le32(offset) + info + palette + c.runs);
    DecodeBudget budget;
    DecodeBudget::Lease lease(budget);
    OpenFile file = open_for_reading(path);
    std::optional<DecodedImage> decoded = decode_for_thumbnail(file.fd(), kBox, lease);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    // The decoded picture is top row first, so green leads although the red row is stored first.
    // If the 3 surplus pixels spilled over, red would appear in the green row.
    std::vector<std::uint8_t> expected;
    for (int x = 0; x < 6; ++x) expected.insert(expected.end(), {0, 255, 0});
    for (int x = 0; x < 6; ++x) expected.insert(expected.end(), {255, 0, 0});
    EXPECT_EQ(decoded->image.pixels, expected) << c.name;
  }
}

// Black at alpha 128 over white leaves 255 x 127 / 255 = 127. The number of samples given to solid
// chooses the mode: one for grey, two for grey with alpha, three for RGB, four for RGBA.
TEST_F(ThumbnailerTest, AlphaIsFlattenedOntoWhiteAndOtherModesBecomeRgb) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> expected;  // corner pixel
  } cases[] = {
      {"rgba.png", png_file(solid(400, 200, {0, 0, 0, 0})), {255, 255, 255}},
      {"half.webp", webp_file(solid(400, 200, {0, 0, 0, 128})), {127, 127, 127}},
      {"grey-alpha.png", png_file(solid(400, 200, {0, 0})), {255, 255, 255}},
      {"grey.jpg", jpeg_file(solid(400, 200, {90})), {90, 90, 90}},
      {"grey.png", png_file(solid(400, 200, {90})), {90, 90, 90}},
      {"red.png", png_file(solid(400, 200, {255, 0, 0})), {255, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    std::optional<std::string> jpeg = thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << c.name;
    Picture out = decode_jpeg(*jpeg);
    ASSERT_EQ(out.channels, 3) << c.name;
    std::vector<int> corner = out.pixel(0, 0);
    for (int band = 0; band < 3; ++band)
      EXPECT_NEAR(corner[band], c.expected[band], 6) << c.name << " band " << band;
  }
}

TEST_F(ThumbnailerTest, PaletteWithTransparencyAndCmykGetRealThumbnails) {
  std::string palette = dir / "palette.png";
  // The colour is a strong green at alpha 0. If the palette's transparency were ignored, red would
  // come out near 10 instead of white's 255.
  testing::write_bytes(palette, png_file(solid(300, 300, {10, 200, 10, 0}), {.palette = true}));
  std::string cmyk = dir / "cmyk.jpg";
  testing::write_bytes(cmyk, jpeg_file(solid(300, 300, {0, 0, 0, 0})));  // four channels: CMYK ink
  for (const std::string& path : {palette, cmyk}) {
    std::optional<std::string> jpeg = thumbnail_of(path, kBox);
    ASSERT_TRUE(jpeg.has_value()) << path;
    Picture out = decode_jpeg(*jpeg);
    EXPECT_EQ(out.channels, 3) << path;
    EXPECT_GT(out.pixel(0, 0)[0], 240) << path;  // transparent or no ink: white
  }
}

// Orientation 6 asks for a quarter turn. Applying it would give 160 x 320, so the size alone tells
// whether the tag was obeyed.
TEST_F(ThumbnailerTest, OrientationTagIsNotApplied) {
  std::string path = dir / "rotated.jpg";
  testing::write_bytes(path, jpeg_file(solid(600, 300, {50, 50, 50}), {.orientation = 6}));
  std::optional<std::string> jpeg = thumbnail_of(path, kBox);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(decode_jpeg(*jpeg).width, 320);
  EXPECT_EQ(decode_jpeg(*jpeg).height, 160);
}

TEST_F(ThumbnailerTest, DamagedOrForeignFilesGiveNothing) {
  // Noise compresses poorly, so a cut at half the file falls within the picture data and leaves
  // the header readable.
  Picture noise = ::ql::testing::noise(1000, 800, 30, 1);
  auto half = [](const std::string& s) { return s.substr(0, s.size() / 2); };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated.jpg", half(jpeg_file(noise))},
      {"truncated.png", half(png_file(noise))},
      {"truncated.gif", half(gif_file({noise}))},
      {"truncated.webp", half(webp_file(noise))},
      {"empty.png", ""},
      {"text.webp", "this is not an image\n"},
      {"svg.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect/></svg>"},
      {"pdf.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
      {"html.png", "<!DOCTYPE html><html><body><img src=x></body></html>"},
      {"tiff-inside.png", ::ql::testing::tiff_file(solid(100, 100, {9, 9, 9}))},
      {"signature-only.jpg", "\xff\xd8\xff"},
      {"riff-but-wave.webp", "RIFF\x24\0\0\0WAVEfmt "s},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    EXPECT_FALSE(thumbnail_of(path, kBox).has_value()) << c.name;
  }
  // A descriptor that cannot be read.
  OpenFile directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  // A directory can be opened read-only, but reading from it fails. Without this check a failed
  // open would let the next expectation pass for the wrong reason.
  ASSERT_TRUE(directory);
  EXPECT_FALSE(make_thumbnail(directory.fd(), kBox).has_value());
}

TEST_F(ThumbnailerTest, HeaderBombsAreRefusedWithoutAFullSizeDecode) {
  // Read before the cases are built, so the growth measured below includes making the small files
  // as well as refusing them.
  std::int64_t before = peak_rss_kb();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bomb.png", png_bomb(30000, 30000)},
      {"bomb.gif", gif_bomb(30000, 30000)},
      {"bomb.jpg", jpeg_bomb(65000, 65000)},
      {"bomb.webp", webp_bomb(16383, 16383)},
      {"bomb.bmp", bmp_bomb(30000, 30000)},
      // Small once scaled by 1/8, but every block of the full picture would be read.
      {"scaled-bomb.jpg", jpeg_bomb(20000, 20000)},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    EXPECT_FALSE(thumbnail_of(path, kBox).has_value()) << c.name;
  }
  // A full decode of any of them would need gigabytes.
  EXPECT_LT(peak_rss_kb() - before, 200 * 1024);
}

// A signature has to be complete: two bytes of the JPEG one or seven of the PNG one are not
// enough. RIFF is a container for other content too, so the type behind its size field decides.
TEST(SniffFormat, OnlyTheThumbnailFormatsBySignature) {
  struct Case {
    std::string leading;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"\xff\xd8\xff\xe0", ImageFormat::jpeg},
      {"\x89PNG\r\n\x1a\n", ImageFormat::png},
      {"GIF87a", ImageFormat::gif},
      {"GIF89a", ImageFormat::gif},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::webp},
      {"BM", ImageFormat::bmp},
      {"\xff\xd8", std::nullopt},
      {"\x89PNG\r\n\x1a", std::nullopt},
      {"GIF88a", std::nullopt},
      {"RIFF\x10\0\0\0WAVE"s, std::nullopt},
      {"<svg", std::nullopt},
      {"%PDF-1.4", std::nullopt},
      {"II*\0"s, std::nullopt},  // TIFF
      {"", std::nullopt},
  };
  // The span takes its length from the string, so the zero bytes inside the RIFF cases, kept by
  // the s suffix, are part of the input.
  for (const Case& c : cases) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.leading.data()),
                                        c.leading.size());
    EXPECT_EQ(sniff_format(bytes), c.format) << c.leading;
  }
}

// The tighter side decides: 4000 x 3000 in 200 x 100 is limited by height and gives 133 x 100. A
// side never drops below 1, as with 10000 x 1, and a box side of INT64_MAX must not overflow the
// arithmetic.
TEST(ThumbnailSize, ShrinksToFitKeepingTheAspectRatio) {
  struct Case {
    Size full;
    Box box;
    Size expected;
  } cases[] = {
      {{1000, 500}, {320, 320}, {320, 160}},     {{500, 1000}, {320, 320}, {160, 320}},
      {{321, 100}, {320, 320}, {320, 100}},      {{100, 60}, {320, 320}, {100, 60}},
      {{320, 320}, {320, 320}, {320, 320}},      {{10000, 1}, {320, 320}, {320, 1}},
      {{1, 10000}, {320, 320}, {1, 320}},        {{4000, 3000}, {200, 100}, {133, 100}},
      {{4000, 3000}, {INT64_MAX, 10}, {13, 10}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thumbnail_size(c.full, c.box), c.expected) << c.full.width << "x" << c.full.height;
}

TEST(RowShrinker, AveragesWholeAndPartialBlocks) {
  // 5 x 3 pixels shrunk by 2: blocks of 2 x 2, 1 x 2, 2 x 1 and 1 x 1.
  const std::uint8_t rows[3][15] = {
      {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40},
      {2, 2, 2, 12, 12, 12, 22, 22, 22, 32, 32, 32, 42, 42, 42},
      {100, 0, 0, 200, 0, 0, 50, 50, 50, 60, 60, 60, 255, 1, 2},
  };
  RowShrinker shrinker({5, 3}, {2, 2});
  for (int y = 0; y < 3; ++y) {
    EXPECT_FALSE(shrinker.done());
    shrinker.add_row(rows[y]);
  }
  ASSERT_TRUE(shrinker.done());
  RgbImage out = shrinker.take();
  EXPECT_EQ(out.size, (Size{3, 2}));
  // Each block is divided by the pixels it really holds: (0 + 10 + 2 + 12) / 4 = 6, (40 + 42) / 2
  // = 41 at the right edge, (100 + 200) / 2 = 150 in the last row, and the corner pixel stands
  // unchanged.
  std::vector<std::uint8_t> expected = {6, 6, 6, 26, 26, 26, 41, 41, 41, 150, 0, 0, 55, 55, 55, 255, 1, 2};
  EXPECT_EQ(out.pixels, expected);
}

// The bound is 40 million: 8000 x 5000 meets it exactly and one more row exceeds it. At 16 bits,
// 5000 x 4000 counts as the same 40 million. Empty and negative sides are refused, and the
// INT64_MAX case checks that the product cannot overflow into an acceptable value.
TEST(DecodeGuard, BoundsDecodedPixelsCountingDeepSamplesTwice) {
  struct Case {
    std::int64_t width, height;
    int bits;
    bool allowed;
  } cases[] = {
      {4000, 3000, 8, true},     {8000, 5000, 8, true},
      {8000, 5001, 8, false},    {4000, 3000, 16, true},
      {5000, 4000, 16, true},    {5000, 4001, 16, false},
      {1, 40'000'001, 8, false}, {0, 100, 8, false},
      {100, -1, 8, false},       {INT64_MAX, INT64_MAX, 8, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_allowed(c.width, c.height, c.bits), c.allowed)
        << c.width << "x" << c.height << "x" << c.bits;
}

// Pictures whose rows stream into the shrinker: bounded by their pixels, far
// beyond the bound of those decoded whole.
TEST(DecodeGuard, StreamedPicturesAreBoundedByTheirPixelsNotTheirSides) {
  // At 8 bits the limit lies at 16384 x 16384, and a 16-bit picture reaches it with half the rows.
  // In the last case the product is 2 to the 80th, which wraps to 0 in 64 bits and would look
  // harmless to a plain multiplication.
  struct Case {
    std::int64_t width, height;
    int bits;
    bool allowed;
  } cases[] = {
      {8000, 6000, 8, true},
      {16'384, 16'384, 8, true},
      {16'385, 16'384, 8, false},
      {kMaxStreamedPixels, 1, 8, true},
      {1, kMaxStreamedPixels + 1, 8, false},
      {16'384, 8'192, 16, true},
      {16'384, 8'193, 16, false},
      {0, 10, 8, false},
      {std::int64_t{1} << 40, std::int64_t{1} << 40, 8, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stream_allowed(c.width, c.height, c.bits), c.allowed)
        << c.width << "x" << c.height << "@" << c.bits;
}

// Unlike a thumbnail, the placeholder fills the box on both sides, even when the box is not
// square.
TEST(GeneratedPlaceholder, BoxSizedGreyJpeg) {
  for (Box box : {Box{320, 320}, Box{200, 100}}) {
    Picture out = decode_jpeg(generated_placeholder(box));
    EXPECT_EQ(out.width, box.width);
    EXPECT_EQ(out.height, box.height);
    ASSERT_EQ(out.channels, 3);
    for (int v : out.pixel(box.width / 2, box.height / 2)) EXPECT_NEAR(v, 235, 1);
  }
}

}  // namespace
}  // namespace ql::media
