#include "media/image_decoder.h"

#include <spng.h>

#include <memory>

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

// Adam7 revisits every row seven times, so an interlaced image is decoded whole.
bool decode_interlaced(spng_ctx* ctx, int format, Size full, RowShrinker& shrinker) {
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, format, &size)) return false;
  std::vector<std::uint8_t> image(size);
  if (spng_decode_image(ctx, image.data(), image.size(), format, SPNG_DECODE_TRNS)) return false;
  std::size_t stride = size / static_cast<std::size_t>(full.height);
  std::vector<std::uint8_t> rgb(format == SPNG_FMT_RGBA8 ? static_cast<std::size_t>(full.width) * 3 : 0);
  for (int y = 0; y < full.height; ++y) {
    const std::uint8_t* row = image.data() + stride * static_cast<std::size_t>(y);
    if (format == SPNG_FMT_RGBA8) {
      flatten_onto_white(row, rgb.data(), full.width);
      row = rgb.data();
    }
    shrinker.add_row(row);
  }
  return true;
}

bool decode_progressively(spng_ctx* ctx, int format, Size full, RowShrinker& shrinker) {
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx, format, &size) ||
      spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return false;
  std::vector<std::uint8_t> row(size / static_cast<std::size_t>(full.height));
  std::vector<std::uint8_t> rgb(format == SPNG_FMT_RGBA8 ? static_cast<std::size_t>(full.width) * 3 : 0);
  int status = 0;
  while (status == 0) {
    status = spng_decode_row(ctx, row.data(), row.size());
    if (status != 0 && status != SPNG_EOI) return false;
    if (format == SPNG_FMT_RGBA8) {
      flatten_onto_white(row.data(), rgb.data(), full.width);
      shrinker.add_row(rgb.data());
    } else {
      shrinker.add_row(row.data());
    }
  }
  return true;
}

}  // namespace

std::optional<DecodedImage> decode_png(ByteStream& in, const Box& box) {
  Context ctx = open_png(in);
  spng_ihdr ihdr{};
  if (!ctx || spng_get_ihdr(ctx.get(), &ihdr)) return std::nullopt;
  if (!decode_allowed(ihdr.width, ihdr.height, ihdr.bit_depth)) return std::nullopt;
  Size full{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
  Size thumbnail = thumbnail_size(full, box);
  RowShrinker shrinker(full, whole_shrink(full, thumbnail));
  int format = has_alpha(ctx.get(), ihdr) ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  bool decoded = ihdr.interlace_method ? decode_interlaced(ctx.get(), format, full, shrinker)
                                       : decode_progressively(ctx.get(), format, full, shrinker);
  if (!decoded || !shrinker.done()) return std::nullopt;
  return DecodedImage{shrinker.take(), thumbnail, full, shrinker.factor()};
}

}  // namespace ql::media
