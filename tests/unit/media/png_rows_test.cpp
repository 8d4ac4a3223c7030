// The PNG rows decoded here against libspng's own decoding, pixel for pixel,
// over every PNG of the suites, and the row filters against their definition.
#include "media/png_rows.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "media/decode_budget.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

// What the PNG standard says each filter adds back, byte by byte.
std::uint8_t reference_prediction(std::uint8_t filter, int a, int b, int c) {
  switch (filter) {
    case 1:
      return static_cast<std::uint8_t>(a);
    case 2:
      return static_cast<std::uint8_t>(b);
    case 3:
      return static_cast<std::uint8_t>((a + b) / 2);
    case 4: {
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
      return static_cast<std::uint8_t>(pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

TEST(PngRows, EveryFilterUndoesAsDefinedForEveryPixelSize) {
  std::mt19937 random(7);
  // Bytes of every value, and of four values only, where the Paeth predictor's ties are common.
  for (unsigned values : {256u, 4u})
    for (int bpp : {1, 2, 3, 4, 6, 8}) {
      for (std::uint8_t filter = 0; filter <= 4; ++filter) {
        std::size_t bytes = static_cast<std::size_t>(bpp) * 37;
        std::vector<std::uint8_t> above(bytes + 16), row(bytes + 16), expected(bytes);
        for (auto& v : above) v = static_cast<std::uint8_t>(random() % values);
        for (auto& v : row) v = static_cast<std::uint8_t>(random() % values);
        for (std::size_t i = 0; i < bytes; ++i) {
          int a = i >= static_cast<std::size_t>(bpp) ? expected[i - bpp] : 0;
          int c = i >= static_cast<std::size_t>(bpp) ? above[i - bpp] : 0;
          expected[i] = static_cast<std::uint8_t>(row[i] + reference_prediction(filter, a, above[i], c));
        }
        ASSERT_TRUE(unfilter_png_row(filter, row.data(), above.data(), bytes, bpp));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), row.begin()))
            << "filter " << int{filter} << ", " << bpp << " bytes a pixel, " << values << " values";
      }
    }
  std::vector<std::uint8_t> row(8), above(24);
  EXPECT_FALSE(unfilter_png_row(5, row.data(), above.data(), 8, 1));
}

// The file's bytes to libspng as a stream, as the decoder reads files.
struct StreamedBytes {
  const std::string& bytes;
  std::size_t at = 0;
  static int read(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* self = static_cast<StreamedBytes*>(user);
    if (self->bytes.size() - self->at < length) return SPNG_IO_EOF;
    std::copy_n(self->bytes.data() + self->at, length, static_cast<char*>(dest));
    self->at += length;
    return 0;
  }
};

// libspng's decoding of the whole file as the thumbnails take it: RGB, alpha
// flattened onto white; nothing when libspng refuses the file. `layout` is
// what its header and chunks say.
std::optional<std::vector<std::uint8_t>> libspng_rgb(const std::string& bytes, PngLayout& layout) {
  using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;
  Context ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), spng_ctx_free);
  StreamedBytes stream{bytes};
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), 4 << 20, 16 << 20);  // as the decoder sets them
  spng_set_png_stream(ctx.get(), StreamedBytes::read, &stream);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr)) return std::nullopt;
  spng_trns trns{};
  bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  bool alpha = has_trns || ihdr.color_type == 4 || ihdr.color_type == 6;
  int format = alpha                                         ? SPNG_FMT_RGBA8
               : ihdr.color_type == 0 && ihdr.bit_depth <= 8 ? SPNG_FMT_G8
                                                             : SPNG_FMT_RGB8;
  layout.width = static_cast<int>(ihdr.width);
  layout.height = static_cast<int>(ihdr.height);
  layout.bit_depth = ihdr.bit_depth;
  layout.color_type = ihdr.color_type;
  layout.interlaced = ihdr.interlace_method != 0;
  layout.colour_key = has_trns && (ihdr.color_type == 0 || ihdr.color_type == 2);
  layout.key = ihdr.color_type == 0 ? std::array<std::uint16_t, 3>{trns.gray, 0, 0}
                                    : std::array<std::uint16_t, 3>{trns.red, trns.green, trns.blue};
  spng_plte plte{};
  if (ihdr.color_type == 3 && spng_get_plte(ctx.get(), &plte) == 0)
    for (std::size_t i = 0; i < 256; ++i) {
      bool keyed = has_trns && i < trns.n_type3_entries;
      layout.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue,
                           keyed ? trns.type3_alpha[i] : std::uint8_t{255}};
    }
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), format, &size)) return std::nullopt;
  std::vector<std::uint8_t> decoded(size);
  if (spng_decode_image(ctx.get(), decoded.data(), size, format, SPNG_DECODE_TRNS)) return std::nullopt;
  std::size_t pixels = std::size_t{ihdr.width} * ihdr.height;
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (format == SPNG_FMT_RGBA8) flatten_onto_white(&decoded[4 * i], &rgb[3 * i], 1);
    if (format == SPNG_FMT_G8) std::fill_n(&rgb[3 * i], 3, decoded[i]);
    if (format == SPNG_FMT_RGB8) std::copy_n(&decoded[3 * i], 3, &rgb[3 * i]);
  }
  return rgb;
}

// The rows decoded here with the image data streamed (the decoder inflates
// these small pictures whole).
std::optional<std::vector<std::uint8_t>> streamed_rgb(const std::string& path, const PngLayout& layout) {
  DecodeBudget budget;
  DecodeBudget::Lease lease(budget);
  OpenFile file = testing::open_for_reading(path);
  ByteStream in(file.fd());
  RowShrinker shrinker({layout.width, layout.height}, {1, 1});
  if (!decode_png_rows(in, layout, shrinker, lease, 0, Inflation::streamed) || !shrinker.done())
    return std::nullopt;
  return shrinker.take().pixels;
}

TEST(PngRows, EverySuitePictureDecodesToLibspngsPixelsOrFailsLikeIt) {
  int compared = 0, here = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QL_TEST_DATA_DIR "/suites/png")) {
    if (entry.path().extension() != ".png") continue;
    std::string path = entry.path();
    PngLayout layout;
    std::optional<std::vector<std::uint8_t>> expected = libspng_rgb(testing::read_bytes(path), layout);
    bool rows_here = png_rows_decoded_here(layout);
    DecodeBudget budget;
    DecodeBudget::Lease lease(budget);
    OpenFile file = testing::open_for_reading(path);
    // A box larger than any suite picture: the decoded pixels are the picture's own.
    std::optional<DecodedImage> decoded = decode_for_thumbnail(file.fd(), Box{1 << 20, 1 << 20}, lease);
    ASSERT_EQ(decoded.has_value(), expected.has_value()) << path;
    ++compared;
    if (!decoded) continue;
    here += rows_here;
    EXPECT_EQ(decoded->shrink, (Shrink{1, 1})) << path;
    EXPECT_TRUE(decoded->image.pixels == *expected) << path;
    if (rows_here) {
      EXPECT_TRUE(streamed_rgb(path, layout) == *expected) << path << ", streamed";
    }
  }
  EXPECT_GT(compared, 150);
  EXPECT_GT(here, 100);  // every picture but the interlaced: each bit depth, filter, chunk split, colour key
}

}  // namespace
}  // namespace ql::media
