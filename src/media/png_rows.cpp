#include "media/png_rows.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql::media {
namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;
// The image data is handed to zlib in the pieces libspng reads, so that a file
// cut short fails exactly where libspng's decoding fails.
constexpr std::size_t kSliceBytes = 8192;
// What is read from the file at once: a few hundred reads for a large photo.
constexpr std::size_t kReadBytes = 64 * 1024;
// Unfiltering reads a pixel's worth past a row's end.
constexpr std::size_t kRowPadding = 16;
// RGB made from a long row at once.
constexpr int kPiecePixels = 16 * 1024;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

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

// The image data of the file, IDAT chunk after IDAT chunk, in libspng's slices.
class ImageData {
 public:
  explicit ImageData(ByteStream& in) : in_(in), buffer_(kReadBytes) {}

  // Finds the first IDAT chunk; false when there is none.
  bool start() {
    std::uint64_t offset = 8;  // after the signature
    std::uint8_t head[8];
    while (read_exactly(offset, head, sizeof head)) {
      std::uint32_t length = be32(head);
      if (length > kMaxChunkLength) return false;
      if (std::memcmp(head + 4, "IDAT", 4) == 0) {
        next_ = offset + 8;
        chunk_left_ = length;
        return true;
      }
      offset += 12 + std::uint64_t{length};
    }
    return false;
  }

  // The next slice; empty at the end of the IDAT chunks or where the file ends first.
  std::span<const std::uint8_t> next() {
    while (chunk_left_ == 0) {
      std::uint8_t head[8];  // after the CRC of the chunk just read
      if (!read_exactly(next_ + 4, head, sizeof head) || std::memcmp(head + 4, "IDAT", 4) != 0) return {};
      chunk_left_ = be32(head);
      if (chunk_left_ > kMaxChunkLength) return {};
      next_ += 12;
    }
    std::size_t want = std::min<std::size_t>(chunk_left_, kSliceBytes);
    const std::uint8_t* bytes = buffered(next_, want);
    if (!bytes) return {};
    next_ += want;
    chunk_left_ -= static_cast<std::uint32_t>(want);
    return {bytes, want};
  }

 private:
  // `size` (at most kSliceBytes) bytes at `offset` from the buffer, read ahead as needed.
  const std::uint8_t* buffered(std::uint64_t offset, std::size_t size) {
    if (offset < buffer_offset_ || offset + size > buffer_offset_ + buffered_) {
      buffer_offset_ = offset;
      buffered_ = in_.read_at(offset, buffer_.data(), buffer_.size());
      if (buffered_ < size) return nullptr;
    }
    return buffer_.data() + (offset - buffer_offset_);
  }

  bool read_exactly(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    const std::uint8_t* bytes = buffered(offset, size);
    if (bytes) std::memcpy(out, bytes, size);
    return bytes != nullptr;
  }

  ByteStream& in_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;
  std::size_t buffered_ = 0;
  std::uint64_t next_ = 0;        // file offset of the next byte of image data
  std::uint32_t chunk_left_ = 0;  // of the current IDAT chunk
};

struct Inflater {
  z_stream stream{};
  bool started = false;
  Inflater() {
    // The checksum is not verified, as libspng is told (SPNG_CTX_IGNORE_ADLER32).
    started = inflateInit(&stream) == Z_OK && inflateValidate(&stream, 0) == Z_OK;
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills `out` whole from the image data; false when it is damaged or ends first.
  bool fill(ImageData& data, std::uint8_t* out, std::size_t size) {
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(size);
    while (stream.avail_out > 0) {
      if (stream.avail_in == 0) {
        std::span<const std::uint8_t> slice = data.next();
        if (slice.empty()) return false;
        stream.next_in = const_cast<Bytef*>(slice.data());  // zlib only reads its input
        stream.avail_in = static_cast<uInt>(slice.size());
      }
      int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) return stream.avail_out == 0;
      if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) return false;
    }
    return true;
  }
};

// Without branches: which neighbour wins is as good as random in a photograph.
std::uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int predicted = pb <= pc ? b : c;
  predicted = (pa <= pb) & (pa <= pc) ? a : predicted;
  return static_cast<std::uint8_t>(predicted);
}

void unfilter_sub(std::uint8_t* row, std::size_t bytes, int bpp) {
  for (std::size_t i = static_cast<std::size_t>(bpp); i < bytes; ++i) row[i] += row[i - bpp];
}

void unfilter_up(std::uint8_t* __restrict row, const std::uint8_t* __restrict above, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) row[i] += above[i];
}

void unfilter_average(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  for (std::size_t i = 0; i < std::min(n, bytes); ++i) row[i] += above[i] >> 1;
  for (std::size_t i = n; i < bytes; ++i) row[i] += (row[i - n] + above[i]) >> 1;
}

void unfilter_paeth(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  for (std::size_t i = 0; i < std::min(n, bytes); ++i) row[i] += above[i];
  for (std::size_t i = n; i < bytes; ++i) row[i] += paeth(row[i - n], above[i], above[i - n]);
}

#if defined(__SSE2__)
// Three- and four-byte pixels, one pixel at a time in 16-bit lanes: each pixel
// depends on the one before it, so only its bytes run side by side.
__m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t bits;
  std::memcpy(&bits, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), _mm_setzero_si128());
}

void store_pixel(std::uint8_t* p, __m128i pixel, int bpp) {
  auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pixel, pixel)));
  std::memcpy(p, &bits, static_cast<std::size_t>(bpp));
}

__m128i absolute(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i choose(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

void unfilter_paeth_pixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    __m128i b = load_pixel(above + i);
    __m128i x = load_pixel(row + i);
    __m128i pa = absolute(_mm_sub_epi16(b, c));
    __m128i pb = absolute(_mm_sub_epi16(a, c));
    __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, then c.
    __m128i predicted = choose(_mm_cmpeq_epi16(smallest, pb), b, c);
    predicted = choose(_mm_cmpeq_epi16(smallest, pa), a, predicted);
    a = _mm_and_si128(_mm_add_epi16(x, predicted), bytes_mask);
    store_pixel(row + i, a, bpp);
    c = b;
  }
}

void unfilter_average_pixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    __m128i sum = _mm_add_epi16(a, load_pixel(above + i));
    a = _mm_and_si128(_mm_add_epi16(load_pixel(row + i), _mm_srli_epi16(sum, 1)), bytes_mask);
    store_pixel(row + i, a, bpp);
  }
}

void unfilter_sub_pixels(std::uint8_t* row, std::size_t bytes, int bpp) {
  auto n = static_cast<std::size_t>(bpp);
  const __m128i bytes_mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + n <= bytes; i += n) {
    a = _mm_and_si128(_mm_add_epi16(load_pixel(row + i), a), bytes_mask);
    store_pixel(row + i, a, bpp);
  }
}
#endif

// Rows as the file stores them (8 or 16 bits a sample), to RGB for the shrinker.
class RowToRgb {
 public:
  explicit RowToRgb(const PngLayout& layout)
      : layout_(layout),
        rgb_(static_cast<std::size_t>(kPiecePixels) * 3),
        rgba_(static_cast<std::size_t>(kPiecePixels) * 4) {
    if (layout.color_type == 3)
      for (int i = 0; i < 256; ++i) flatten_onto_white(layout.palette[i].data(), palette_rgb_[i].data(), 1);
  }

  void add(const std::uint8_t* row, RowShrinker& shrinker) {
    if (layout_.color_type == 2 && layout_.bit_depth == 8) return shrinker.add_row(row);
    int samples = channels_of(layout_.color_type) * layout_.bit_depth / 8;
    for (int x = 0; x < layout_.width; x += kPiecePixels) {
      int count = std::min(kPiecePixels, layout_.width - x);
      convert(row + static_cast<std::size_t>(x) * samples, count);
      shrinker.add_pixels(rgb_.data(), count);
    }
  }

 private:
  // 16-bit samples keep their high byte, as libspng makes 8-bit output of them.
  void convert(const std::uint8_t* in, int count) {
    std::uint8_t* rgb = rgb_.data();
    std::uint8_t* rgba = rgba_.data();
    const int step = layout_.bit_depth / 8;
    switch (layout_.color_type) {
      case 0:
        for (int i = 0; i < count; ++i) std::fill_n(rgb + 3 * i, 3, in[i * step]);
        return;
      case 2:
        for (int i = 0; i < 3 * count; ++i) rgb[i] = in[i * 2];
        return;
      case 3:
        for (int i = 0; i < count; ++i) std::memcpy(rgb + 3 * i, palette_rgb_[in[i]].data(), 3);
        return;
      case 4:
        for (int i = 0; i < count; ++i) {
          std::fill_n(rgba + 4 * i, 3, in[2 * i * step]);
          rgba[4 * i + 3] = in[(2 * i + 1) * step];
        }
        break;
      default:  // 6
        if (step == 1) return flatten_onto_white(in, rgb, count);
        for (int i = 0; i < 4 * count; ++i) rgba[i] = in[i * 2];
        break;
    }
    flatten_onto_white(rgba, rgb, count);
  }

  const PngLayout& layout_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> rgba_;
  std::array<std::array<std::uint8_t, 3>, 256> palette_rgb_{};
};

}  // namespace

bool png_rows_decoded_here(const PngLayout& layout) {
  bool deep = layout.bit_depth == 8 || (layout.bit_depth == 16 && layout.color_type != 3);
  return deep && !layout.interlaced && !layout.colour_key && layout.width > 0 && layout.height > 0;
}

bool unfilter_png_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                      int bytes_per_pixel) {
  if (filter > 4) return false;
#if defined(__SSE2__)
  if (filter != 2 && (bytes_per_pixel == 3 || bytes_per_pixel == 4)) {
    if (filter == 1) unfilter_sub_pixels(row, bytes, bytes_per_pixel);
    if (filter == 3) unfilter_average_pixels(row, above, bytes, bytes_per_pixel);
    if (filter == 4) unfilter_paeth_pixels(row, above, bytes, bytes_per_pixel);
    return true;
  }
#endif
  if (filter == 1) unfilter_sub(row, bytes, bytes_per_pixel);
  if (filter == 2) unfilter_up(row, above, bytes);
  if (filter == 3) unfilter_average(row, above, bytes, bytes_per_pixel);
  if (filter == 4) unfilter_paeth(row, above, bytes, bytes_per_pixel);
  return true;
}

bool decode_png_rows(ByteStream& in, const PngLayout& layout, RowShrinker& shrinker) {
  ImageData data(in);
  Inflater inflater;
  if (!inflater.started || !data.start()) return false;
  int bytes_per_pixel = channels_of(layout.color_type) * layout.bit_depth / 8;
  std::size_t row_bytes = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(bytes_per_pixel);
  // Each row: its filter byte, its bytes, padding; the row above starts all zeros.
  std::size_t stride = 1 + row_bytes + kRowPadding;
  std::vector<std::uint8_t> rows(2 * stride, 0);
  std::uint8_t* row = rows.data();
  std::uint8_t* above = rows.data() + stride;
  RowToRgb to_rgb(layout);
  for (int y = 0; y < layout.height; ++y) {
    if (!inflater.fill(data, row, 1 + row_bytes)) return false;
    if (!unfilter_png_row(row[0], row + 1, above + 1, row_bytes, bytes_per_pixel)) return false;
    to_rgb.add(row + 1, shrinker);
    std::swap(row, above);
  }
  return true;
}

}  // namespace ql::media
