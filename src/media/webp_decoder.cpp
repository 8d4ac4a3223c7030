#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "media/image_decoder.h"

namespace ql::media {
namespace {

// An animation is decoded from memory whole: larger ones get the placeholder.
constexpr std::size_t kMaxAnimationFileBytes = 64 << 20;
// The lossy decoder works through macroblock rows; the lossless one holds
// the whole image.
constexpr int kLossyFormat = 1;
// The lossy decoder's rows of macroblocks and its scaler, per column of the picture.
constexpr std::int64_t kLossyBytesPerColumn = 64;
// The lossless decoder's cached rows and its scaler, per column of the picture.
constexpr std::int64_t kLosslessBytesPerColumn = 128;

// What a decode holds from start to end: the file, which the decoders keep
// whole, what each decoder keeps of the picture, and our copies.
std::int64_t decode_bytes(const WebPBitstreamFeatures& features, std::uint64_t file_bytes, Size thumbnail,
                          Shrink factors) {
  Size full{features.width, features.height};
  std::int64_t pixels = std::int64_t{full.width} * full.height;
  std::int64_t file = static_cast<std::int64_t>(std::min<std::uint64_t>(file_bytes, kMaxAnimationFileBytes));
  if (features.has_animation)  // the canvas, the previous one kept for disposal, a frame, its alpha, a row
    return file + 3 * 4 * pixels + pixels + std::int64_t{full.width} * 3 +
           bytes_after_decoding(full, factors, thumbnail);
  std::int64_t output = std::int64_t{thumbnail.width} * thumbnail.height * 4 + kDecoderOverheadBytes;
  if (features.format == kLossyFormat)  // the alpha plane is kept whole
    return file + std::int64_t{full.width} * kLossyBytesPerColumn + (features.has_alpha ? 2 * pixels : 0) +
           output;
  return file + 4 * pixels + std::int64_t{full.width} * kLosslessBytesPerColumn + output;
}

using IncrementalDecoder = std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)>;
using AnimationDecoder = std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)>;

// A still image is scaled to the thumbnail by the decoder itself, while the
// file streams in.
std::optional<DecodedImage> decode_still(ByteStream& in, std::span<const std::uint8_t> first,
                                         const WebPBitstreamFeatures& features, Size full, Size thumbnail) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.options.use_scaling = thumbnail == full ? 0 : 1;
  config.options.scaled_width = thumbnail.width;
  config.options.scaled_height = thumbnail.height;
  std::size_t pixel_bytes = features.has_alpha ? 4 : 3;
  std::size_t stride = static_cast<std::size_t>(thumbnail.width) * pixel_bytes;
  std::vector<std::uint8_t> out(stride * thumbnail.height);
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = out.size();
  IncrementalDecoder decoder(WebPIDecode(nullptr, 0, &config), WebPIDelete);
  if (!decoder) return std::nullopt;
  VP8StatusCode status = WebPIAppend(decoder.get(), first.data(), first.size());
  while (status == VP8_STATUS_SUSPENDED) {
    std::span<const std::uint8_t> block = in.next_block();
    if (block.empty()) break;
    status = WebPIAppend(decoder.get(), block.data(), block.size());
  }
  if (status != VP8_STATUS_OK) return std::nullopt;
  if (features.has_alpha) {
    // In place: each RGB row ends before the RGBA row it comes from does.
    for (int y = 0; y < thumbnail.height; ++y)
      flatten_onto_white(out.data() + stride * y, out.data() + std::size_t{3} * thumbnail.width * y,
                         thumbnail.width);
    out.resize(std::size_t{3} * thumbnail.width * thumbnail.height);
  }
  return DecodedImage{RgbImage{thumbnail, std::move(out)}, thumbnail, full, Shrink{}};
}

// An animation shows its first frame, composed on its canvas, shrunk by rows
// as the other formats are.
std::optional<DecodedImage> decode_first_frame(ByteStream& in, std::span<const std::uint8_t> first, Size full,
                                               Size thumbnail, Shrink factors) {
  std::vector<std::uint8_t> file(first.begin(), first.end());
  for (std::span<const std::uint8_t> block = in.next_block(); !block.empty(); block = in.next_block()) {
    if (file.size() + block.size() > kMaxAnimationFileBytes) return std::nullopt;
    file.insert(file.end(), block.begin(), block.end());
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  WebPData data{file.data(), file.size()};
  AnimationDecoder decoder(WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  WebPAnimInfo info;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      info.canvas_width != static_cast<std::uint32_t>(full.width) ||
      info.canvas_height != static_cast<std::uint32_t>(full.height) ||
      !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
    return std::nullopt;
  RowShrinker shrinker(full, factors);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(full.width) * 3);
  for (int y = 0; y < full.height; ++y) {
    flatten_onto_white(canvas + static_cast<std::size_t>(full.width) * 4 * y, rgb.data(), full.width);
    shrinker.add_row(rgb.data());
  }
  return DecodedImage{shrinker.take(), thumbnail, full, factors};
}

}  // namespace

std::optional<DecodedImage> decode_webp(ByteStream& in, const Box& box, DecodeBudget::Lease& memory) {
  std::span<const std::uint8_t> first = in.next_block();
  WebPBitstreamFeatures features;
  if (first.empty() || WebPGetFeatures(first.data(), first.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  Size full{features.width, features.height};
  Size thumbnail = thumbnail_size(full, box);
  bool streams = !features.has_animation && features.format == kLossyFormat;
  Size held = streams ? thumbnail : full;
  if (!decode_allowed(held.width, held.height)) return std::nullopt;
  Shrink factors = whole_shrink(full, thumbnail);
  if (!memory.hold(decode_bytes(features, in.file_size(), thumbnail, factors))) return std::nullopt;
  return features.has_animation ? decode_first_frame(in, first, full, thumbnail, factors)
                                : decode_still(in, first, features, full, thumbnail);
}

}  // namespace ql::media
