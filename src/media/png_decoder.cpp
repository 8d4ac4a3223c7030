#include <spng.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "media/image_decoder.h"
#include "media/png_rows.h"
#include "platform/large_buffer.h"

namespace ql::media {
namespace {

// Text, profile and unknown chunks are read and dropped; these bound what one
// of them, or all together, may make the decoder hold.
constexpr std::size_t kMaxChunkBytes = 4 << 20;
constexpr std::size_t kMaxChunkCacheBytes = 16 << 20;

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

int read_stream(spng_ctx*, void* user, void* dest, std::size_t length) {
  return static_cast<ByteStream*>(user)->read(dest, length) ? 0 : SPNG_IO_EOF;
}

Context open_png(ByteStream& in) {
  // Checksums are not verified: a flipped bit still gives a picture, as in
  // browsers, and skipping them saves a pass over the data.
  Context ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), spng_ctx_free);
  if (!ctx || spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE) ||
      spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCacheBytes) ||
      spng_set_png_stream(ctx.get(), read_stream, &in))
    return Context(nullptr, spng_ctx_free);
  return ctx;
}

bool has_alpha(spng_ctx* ctx, const spng_ihdr& ihdr) {
  spng_trns trns;
  return ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
         ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx, &trns) == 0;
}

// Decoded rows reach the shrinker as RGB, converted a piece at a time so that
// a long row is never copied whole.
class RowConverter {
 public:
  static constexpr int kPiecePixels = 16 * 1024;

  RowConverter(int format, int width)
      : format_(format),
        width_(width),
        piece_(format == SPNG_FMT_RGB8 ? 0 : static_cast<std::size_t>(kPiecePixels) * 3) {}

  void add(const std::uint8_t* row, RowShrinker& shrinker) {
    if (format_ == SPNG_FMT_RGB8) return shrinker.add_row(row);
    int bytes_per_pixel = format_ == SPNG_FMT_RGBA8 ? 4 : 1;
    for (int x = 0; x < width_; x += kPiecePixels) {
      int count = std::min(kPiecePixels, width_ - x);
      const std::uint8_t* in = row + static_cast<std::size_t>(x) * bytes_per_pixel;
      if (format_ == SPNG_FMT_RGBA8) {
        flatten_onto_white(in, piece_.data(), count);
      } else {
        for (int i = 0; i < count; ++i) std::fill_n(piece_.data() + 3 * i, 3, in[i]);
      }
      shrinker.add_pixels(piece_.data(), count);
    }
  }

 private:
  int format_;
  int width_;
  std::vector<std::uint8_t> piece_;
};

// Adam7 revisits every row seven times, so an interlaced image is decoded whole.
bool decode_interlaced(spng_ctx* ctx, int format, Size full, RowShrinker& shrinker) {
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, format, &size)) return false;
  LargeBuffer image(size);
  if (spng_decode_image(ctx, image.data(), image.size(), format, SPNG_DECODE_TRNS)) return false;
  std::size_t stride = size / static_cast<std::size_t>(full.height);
  RowConverter converter(format, full.width);
  for (int y = 0; y < full.height; ++y)
    converter.add(image.data() + stride * static_cast<std::size_t>(y), shrinker);
  return true;
}

// What the rows decoded here need of the header and the chunks before the image
// data; nothing when libspng found those chunks faulty.
std::optional<PngLayout> layout_of(spng_ctx* ctx, const spng_ihdr& ihdr) {
  PngLayout layout;
  layout.width = static_cast<int>(ihdr.width);
  layout.height = static_cast<int>(ihdr.height);
  layout.bit_depth = ihdr.bit_depth;
  layout.color_type = ihdr.color_type;
  layout.interlaced = ihdr.interlace_method != 0;
  spng_trns trns{};
  int read = spng_get_trns(ctx, &trns);  // reads every chunk up to the image data
  if (read != 0 && read != SPNG_ECHUNKAVAIL) return std::nullopt;
  bool has_trns = read == 0;
  layout.colour_key = has_trns && (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                                   ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR);
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) layout.key = {trns.gray, 0, 0};
  if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) layout.key = {trns.red, trns.green, trns.blue};
  spng_plte plte{};
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (spng_get_plte(ctx, &plte) != 0) return std::nullopt;
    for (std::size_t i = 0; i < 256; ++i) {
      const spng_plte_entry& entry = plte.entries[i];
      std::uint8_t alpha = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      layout.palette[i] = {entry.red, entry.green, entry.blue, alpha};
    }
  }
  return layout;
}

// Once libspng has checked everything before the image data, the rows are
// decoded here (png_rows.h), with libspng and what it holds of the chunks it
// read let go first; libspng is left the pictures whose chunks it found faulty.
bool decode_progressively(Context& ctx_owner, const spng_ihdr& ihdr, ByteStream& in, int format, Size full,
                          RowShrinker& shrinker, DecodeBudget::Lease& memory, std::int64_t held_after) {
  spng_ctx* ctx = ctx_owner.get();
  std::optional<PngLayout> layout = layout_of(ctx, ihdr);
  if (layout && png_rows_decoded_here(*layout)) {
    ctx_owner.reset();
    return decode_png_rows(in, *layout, shrinker, memory, held_after);
  }
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, format, &size) ||
      spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return false;
  std::vector<std::uint8_t> row(size / static_cast<std::size_t>(full.height));
  RowConverter converter(format, full.width);
  int status = 0;
  while (status == 0) {
    status = spng_decode_row(ctx, row.data(), row.size());
    if (status != 0 && status != SPNG_EOI) return false;
    converter.add(row.data(), shrinker);
  }
  return true;
}

// What the decode holds: libspng's two raw rows (the row and the one above,
// which unfiltering reads) and the chunks it may keep, the decoded row (or
// the whole decoded image when interlaced), a piece of RGB and everything
// after decoding.
std::int64_t decode_bytes(const spng_ihdr& ihdr, int format, Shrink factors, Size thumbnail) {
  Size full{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
  int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA   ? 4
                 : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                 : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                      : 1;
  std::int64_t raw_row = (std::int64_t{full.width} * channels * ihdr.bit_depth + 7) / 8 + 1;
  int bytes_per_pixel = format == SPNG_FMT_RGBA8 ? 4 : format == SPNG_FMT_G8 ? 1 : 3;
  std::int64_t decoded_row = std::int64_t{full.width} * bytes_per_pixel;
  std::int64_t decoded = decoded_row;
  if (ihdr.interlace_method)
    decoded += static_cast<std::int64_t>(
        LargeBuffer::footprint(static_cast<std::size_t>(decoded_row * full.height)));
  return 2 * raw_row + static_cast<std::int64_t>(kMaxChunkCacheBytes) + decoded +
         RowConverter::kPiecePixels * 3 + bytes_after_decoding(full, factors, thumbnail);
}

// Grey pictures decode to one byte a pixel, the others to RGB, or RGBA when
// they carry transparency.
int decoded_format(spng_ctx* ctx, const spng_ihdr& ihdr) {
  if (has_alpha(ctx, ihdr)) return SPNG_FMT_RGBA8;
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8) return SPNG_FMT_G8;
  return SPNG_FMT_RGB8;
}

}  // namespace

std::optional<DecodedImage> decode_png(ByteStream& in, const Box& box, DecodeBudget::Lease& memory) {
  Context ctx = open_png(in);
  spng_ihdr ihdr{};
  if (!ctx || spng_get_ihdr(ctx.get(), &ihdr)) return std::nullopt;
  if (!stream_allowed(ihdr.width, ihdr.height, ihdr.bit_depth)) return std::nullopt;
  Size full{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
  Size thumbnail = thumbnail_size(full, box);
  Shrink factors = whole_shrink(full, thumbnail);
  int format = decoded_format(ctx.get(), ihdr);
  if (!memory.hold(decode_bytes(ihdr, format, factors, thumbnail))) return std::nullopt;
  RowShrinker shrinker(full, factors);
  bool decoded = ihdr.interlace_method ? decode_interlaced(ctx.get(), format, full, shrinker)
                                       : decode_progressively(ctx, ihdr, in, format, full, shrinker, memory,
                                                              bytes_after_decoding(full, factors, thumbnail));
  if (!decoded || !shrinker.done()) return std::nullopt;
  return DecodedImage{shrinker.take(), thumbnail, full, factors};
}

}  // namespace ql::media
