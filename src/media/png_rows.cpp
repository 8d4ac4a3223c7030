/*
 * Turns the stored rows of a non-interlaced PNG into pixels for a RowShrinker. decode_png_rows
 * pulls one filtered row at a time from PngImageData, undoes its filter in place, then hands it to
 * RowToRgb, which passes it on as raw RGB, as indices, or as converted pieces. The order matters:
 * a row has to be unfiltered in the buffer before the next one is, since the next one's filter
 * reads it as `above`. unfilter_png_row chooses between one-byte, SSE2 and plain loops by pixel
 * size, and they agree on the result. A failure midway leaves the rows already added in the
 * shrinker.
 */
#include "media/png_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql::media {
namespace {

// What a piece of a long row makes at once for the shrinker.
constexpr int kPiecePixels = 16 * 1024;

// Samples per pixel; a palette picture counts as one, its sample being the index.
int channels_of(int color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Without branches: which neighbour wins is as good as random in a photograph.
std::uint8_t paeth(int a, int b, int c) {
  // With the estimate p = a + b - c, these are |p - a|, |p - b| and |p - c| with p cancelled out.
  // For a = 10, b = 20, c = 15 they are 5, 5 and 0, so c wins and 15 is returned.
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int predicted = pb <= pc ? b : c;
  predicted = ((pa <= pb) & (pa <= pc)) ? a : predicted;
  return static_cast<std::uint8_t>(predicted);
}

// The first pixel has no left neighbour and stays as stored. Going forwards matters: row[i - bpp]
// must already be restored. Sums wrap modulo 256, as the filter requires.
void unfilter_sub(std::uint8_t* row, std::size_t bytes, int bpp) {
  for (std::size_t i = static_cast<std::size_t>(bpp); i < bytes; ++i) row[i] += row[i - bpp];
}

// No byte here depends on another of the same row, so the compiler can vectorise this loop itself;
// that is why filter 2 skips the one-byte and SSE2 variants.
void unfilter_up(std::uint8_t* __restrict row, const std::uint8_t* __restrict above, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) row[i] += above[i];
}

void unfilter_average(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  // Left of the first pixel counts as zero, which leaves half of the byte above. The min keeps a
  // row shorter than a pixel in bounds.
  for (std::size_t i = 0; i < std::min(n, bytes); ++i) row[i] += above[i] >> 1;
  for (std::size_t i = n; i < bytes; ++i) row[i] += (row[i - n] + above[i]) >> 1;
}

void unfilter_paeth(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  // With a and c both zero the Paeth predictor comes out as b, so the first pixel simply adds the
  // byte above.
  for (std::size_t i = 0; i < std::min(n, bytes); ++i) row[i] += above[i];
  for (std::size_t i = n; i < bytes; ++i) row[i] += paeth(row[i - n], above[i], above[i - n]);
}

// One byte a pixel (grey, palettes, fewer bits than 8): every byte depends on
// the one just made, so it stays in a register instead of going through memory.
void unfilter_sub_bytes(std::uint8_t* row, std::size_t bytes) {
  std::uint8_t a = 0;
  for (std::size_t i = 0; i < bytes; ++i) row[i] = a = static_cast<std::uint8_t>(row[i] + a);
}

void unfilter_average_bytes(std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                            std::size_t bytes) {
  // Holds the last restored byte, cut to 8 bits before it is used again: stored 200, a = 100 and
  // above 61 give 200 + 80 = 280, kept as 24.
  unsigned a = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    row[i] = static_cast<std::uint8_t>(a = (row[i] + ((a + above[i]) >> 1)) & 0xff);
}

void unfilter_paeth_bytes(std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                          std::size_t bytes) {
  // Starting both at zero makes the first byte's prediction the byte above, without a separate
  // loop for it.
  int a = 0, c = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    int b = above[i];
    a = (row[i] + paeth(a, b, c)) & 0xff;
    row[i] = static_cast<std::uint8_t>(a);
    c = b;
  }
}

#if defined(__SSE2__)
// Pixels of two to eight bytes, one pixel at a time in 16-bit lanes: each
// pixel depends on the one before it, so only its bytes run side by side.
__m128i load_pixel(const std::uint8_t* p) {
  // Reads 8 bytes whatever the pixel size, so the last pixel's load can run past the row's end;
  // the rows need that padding. Lanes beyond the pixel hold bytes of its neighbours and never
  // reach the result.
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Writes exactly kBpp bytes: more would overwrite the next pixel while it is still filtered. The
// pack saturates, so callers mask each lane to 0..255 first.
template <int kBpp>
void store_pixel(std::uint8_t* p, __m128i pixel) {
  std::uint64_t bits;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&bits), _mm_packus_epi16(pixel, pixel));
  std::memcpy(p, &bits, kBpp);
}

// SSE2 has no 16-bit absolute value. The differences passed here stay within 510 either way, so
// negating cannot overflow.
__m128i absolute(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Picks lane by lane; each mask lane must be all ones or all zeros, as the compares produce.
__m128i choose(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int kBpp>
void unfilter_paeth_pixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  constexpr std::size_t n = kBpp;
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  // Stops at the last whole pixel, so `bytes` has to be a multiple of kBpp or the tail would stay
  // filtered.
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    __m128i b = load_pixel(above + i);
    __m128i x = load_pixel(row + i);
    __m128i pa = absolute(_mm_sub_epi16(b, c));
    __m128i pb = absolute(_mm_sub_epi16(a, c));
    __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, then c.
    __m128i predicted = choose(_mm_cmpeq_epi16(smallest, pb), b, c);
    // Applied last so that a overrides b on a tie, matching paeth().
    predicted = choose(_mm_cmpeq_epi16(smallest, pa), a, predicted);
    a = _mm_and_si128(_mm_add_epi16(x, predicted), bytes_mask);
    store_pixel<kBpp>(row + i, a);
    c = b;
  }
}

template <int kBpp>
void unfilter_average_pixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  constexpr std::size_t n = kBpp;
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    // The 16-bit lanes keep the carry and the shift rounds down, as the filter demands; SSE2's own
    // byte average rounds up and would give different pixels.
    __m128i sum = _mm_add_epi16(a, load_pixel(above + i));
    a = _mm_and_si128(_mm_add_epi16(load_pixel(row + i), _mm_srli_epi16(sum, 1)), bytes_mask);
    store_pixel<kBpp>(row + i, a);
  }
}

template <int kBpp>
void unfilter_sub_pixels(std::uint8_t* row, std::size_t bytes) {
  constexpr std::size_t n = kBpp;
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    a = _mm_and_si128(_mm_add_epi16(load_pixel(row + i), a), bytes_mask);
    store_pixel<kBpp>(row + i, a);
  }
}

// Filter 0 matches none of these and leaves the row as it is, which is already its result.
template <int kBpp>
void unfilter_pixels(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  if (filter == 1) unfilter_sub_pixels<kBpp>(row, bytes);
  if (filter == 3) unfilter_average_pixels<kBpp>(row, above, bytes);
  if (filter == 4) unfilter_paeth_pixels<kBpp>(row, above, bytes);
}

// Sub, average and Paeth for pixels of 2 to 8 bytes; false for other sizes.
bool unfilter_sse2(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                   int bytes_per_pixel) {
  switch (bytes_per_pixel) {
    case 2:
      unfilter_pixels<2>(filter, row, above, bytes);
      return true;
    case 3:
      unfilter_pixels<3>(filter, row, above, bytes);
      return true;
    case 4:
      unfilter_pixels<4>(filter, row, above, bytes);
      return true;
    case 6:
      unfilter_pixels<6>(filter, row, above, bytes);
      return true;
    case 8:
      unfilter_pixels<8>(filter, row, above, bytes);
      return true;
    default:
      return false;
  }
}
#endif

constexpr std::uint8_t kWhite[3] = {255, 255, 255};

// Rows as the file stores them, to the shrinker: RGB, or indices for pictures
// of 256 colours or fewer. A colour key shows as white: transparent, flattened.
class RowToRgb {
 public:
  // Bytes held besides the rows: the pieces of RGB and RGBA, the colours twice
  // and the sums of a byte's first pixels (at most 9 x 256).
  static constexpr std::int64_t kBytes =
      std::int64_t{kPiecePixels} * (3 + 4) + 2 * sizeof(IndexedColours) + 9 * 256 * 8;

  // Keeps a reference to `layout`, which must outlive this object. indexed_ is declared before
  // colours_ because the colours' initialiser reads it.
  explicit RowToRgb(const PngLayout& layout)
      : layout_(layout),
        indexed_(layout.color_type == 3 || (layout.color_type == 0 && layout.bit_depth <= 8)),
        rgb_(static_cast<std::size_t>(kPiecePixels) * 3),
        rgba_(static_cast<std::size_t>(kPiecePixels) * 4),
        colours_(indexed_ ? colours_of(layout) : IndexedColours()) {
    if (indexed_ && layout.bit_depth < 8) packed_.emplace(colours_, layout.bit_depth);
  }

  void add(const std::uint8_t* row, RowShrinker& shrinker) {
    // A colour key rules out this shortcut, since matching pixels have to be turned white first.
    if (layout_.color_type == 2 && layout_.bit_depth == 8 && !layout_.colour_key)
      return shrinker.add_row(row);
    // Tested before indexed_, which is also true for packed rows.
    if (packed_) return shrinker.add_packed(row, layout_.width, *packed_);
    if (indexed_) return shrinker.add_indexed(row, layout_.width, colours_);
    int bytes_per_pixel = channels_of(layout_.color_type) * layout_.bit_depth / 8;
    // Pieces bound the buffers however wide the picture is: 40000 pixels go as 16384, 16384 and
    // 7232.
    for (int x = 0; x < layout_.width; x += kPiecePixels) {
      int count = std::min(kPiecePixels, layout_.width - x);
      convert(row + static_cast<std::size_t>(x) * bytes_per_pixel, count);
      shrinker.add_pixels(rgb_.data(), count);
    }
  }

 private:
  // The palette onto white, or the shades of grey as libspng scales samples of
  // fewer than 8 bits.
  static IndexedColours colours_of(const PngLayout& layout) {
    IndexedColours colours;
    if (layout.color_type == 3) {
      for (int i = 0; i < 256; ++i) {
        std::uint8_t rgb[3];
        flatten_onto_white(layout.palette[i].data(), rgb, 1);
        colours.set(i, rgb);
      }
      return colours;
    }
    // The largest sample value. At 2 bits it is 3, so samples 0 to 3 become shades 0, 85, 170 and
    // 255; at 8 bits the shade equals the sample.
    int top = (1 << layout.bit_depth) - 1;
    for (int i = 0; i <= top; ++i) {
      auto shade = static_cast<std::uint8_t>(i * 255 / top);
      std::uint8_t grey[3] = {shade, shade, shade};
      // The key is compared with the stored sample, not with the scaled shade.
      colours.set(i, layout.colour_key && layout.key[0] == i ? kWhite : grey);
    }
    return colours;
  }

  // 8 or 16 bits a sample; 16-bit samples keep their high byte, as libspng
  // makes 8-bit output of them, and meet the colour key whole.
  void convert(const std::uint8_t* in, int count) {
    std::uint8_t* rgb = rgb_.data();
    std::uint8_t* rgba = rgba_.data();
    const int step = layout_.bit_depth / 8;
    // 16-bit samples are big-endian: bytes 0x12, 0x34 read as 0x1234. Comparing only high bytes
    // would also turn 0x1235 white for that key.
    auto sample = [&](int i) { return step == 1 ? in[i] : in[2 * i] << 8 | in[2 * i + 1]; };
    switch (layout_.color_type) {
      case 0:  // 16 bits
        for (int i = 0; i < count; ++i) {
          bool key = layout_.colour_key && sample(i) == layout_.key[0];
          std::fill_n(rgb + 3 * i, 3, key ? 255 : in[2 * i]);
        }
        return;
      case 2:
        for (int i = 0; i < count; ++i) {
          bool key = layout_.colour_key && sample(3 * i) == layout_.key[0] &&
                     sample(3 * i + 1) == layout_.key[1] && sample(3 * i + 2) == layout_.key[2];
          for (int c = 0; c < 3; ++c) rgb[3 * i + c] = key ? 255 : in[(3 * i + c) * step];
        }
        return;
      case 4:
        // Grey is spread over three channels so that the shared flattening below can handle it.
        for (int i = 0; i < count; ++i) {
          std::fill_n(rgba + 4 * i, 3, in[2 * i * step]);
          rgba[4 * i + 3] = in[(2 * i + 1) * step];
        }
        break;
      default:  // 6
        if (step == 1) return flatten_onto_white(in, rgb, count);
        // Every even byte is the high half of a 16-bit sample.
        for (int i = 0; i < 4 * count; ++i) rgba[i] = in[i * 2];
        break;
    }
    // Reached only by the layouts with alpha that went through rgba_; the others have filled rgb_
    // and returned.
    flatten_onto_white(rgba, rgb, count);
  }

  const PngLayout& layout_;
  const bool indexed_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> rgba_;
  const IndexedColours colours_;
  std::optional<PackedIndices> packed_;  // for fewer bits than 8
};

}  // namespace

// Interlaced data is stored as several reduced passes, which reading rows from top to bottom
// cannot follow.
bool png_rows_decoded_here(const PngLayout& layout) {
  return !layout.interlaced && layout.width > 0 && layout.height > 0;
}

bool unfilter_png_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                      int bytes_per_pixel) {
  // Refused before the row is touched.
  if (filter > 4) return false;
  if (bytes_per_pixel == 1 && filter != 2) {
    if (filter == 1) unfilter_sub_bytes(row, bytes);
    if (filter == 3) unfilter_average_bytes(row, above, bytes);
    if (filter == 4) unfilter_paeth_bytes(row, above, bytes);
    return true;
  }
#if defined(__SSE2__)
  // A false return means the row is unchanged, so the plain loops below can still take it.
  if (filter != 2 && unfilter_sse2(filter, row, above, bytes, bytes_per_pixel)) return true;
#endif
  if (filter == 1) unfilter_sub(row, bytes, bytes_per_pixel);
  if (filter == 2) unfilter_up(row, above, bytes);
  if (filter == 3) unfilter_average(row, above, bytes, bytes_per_pixel);
  if (filter == 4) unfilter_paeth(row, above, bytes, bytes_per_pixel);
  return true;
}

bool decode_png_rows(ByteStream& in, const PngLayout& layout, RowShrinker& shrinker,
                     DecodeBudget::Lease& memory, std::int64_t held_besides, Inflation inflation) {
  int bits_per_pixel = channels_of(layout.color_type) * layout.bit_depth;
  // Pictures under 8 bits a pixel filter by whole bytes: 1 bit gives 0, raised to 1.
  int bytes_per_pixel = std::max(bits_per_pixel / 8, 1);  // the filters' unit
  // Rounded up to whole bytes, so 10 pixels of 1 bit take 2. The widening comes before the
  // multiplication so that a wide row cannot overflow an int.
  std::size_t row_bytes =
      (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(bits_per_pixel) + 7) / 8;
  PngImageData data(in, row_bytes, layout.height);
  // Has to precede RowToRgb, whose buffers are counted here before they are allocated.
  if (!data.start(memory, held_besides + RowToRgb::kBytes, inflation)) return false;
  RowToRgb to_rgb(layout);
  for (int y = 0; y < layout.height; ++y) {
    std::uint8_t* row = data.next_row();
    // row[0] is the filter type and the pixels start one byte later; going back stride() from
    // there lands on the pixels of the row above.
    if (!row || !unfilter_png_row(row[0], row + 1, row + 1 - data.stride(), row_bytes, bytes_per_pixel))
      return false;
    to_rgb.add(row + 1, shrinker);
  }
  return true;
}

}  // namespace ql::media
