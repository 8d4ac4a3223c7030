#include "media/image_decoder.h"

#include <algorithm>
#include <string_view>

#include "media/bmp_decoder.h"
#include "media/byte_stream.h"
#include "media/gif_decoder.h"
#include "media/jpeg_decoder.h"
#include "media/png_decoder.h"
#include "media/webp_decoder.h"

namespace ql::media {
namespace {

// Long enough for the longest signature below (RIFF....WEBP).
constexpr std::size_t kSignatureBytes = 12;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view signature) {
  return bytes.size() >= at + signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> leading) {
  using namespace std::string_view_literals;
  if (starts_with(leading, 0, "\xff\xd8\xff"sv)) return ImageFormat::jpeg;
  if (starts_with(leading, 0, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
  if (starts_with(leading, 0, "GIF87a"sv) || starts_with(leading, 0, "GIF89a"sv)) return ImageFormat::gif;
  if (starts_with(leading, 0, "RIFF"sv) && starts_with(leading, 8, "WEBP"sv)) return ImageFormat::webp;
  if (starts_with(leading, 0, "BM"sv)) return ImageFormat::bmp;
  return std::nullopt;
}

std::optional<DecodedImage> decode_for_thumbnail(int fd, const Box& box) {
  ByteStream in(fd);
  std::optional<ImageFormat> format = sniff_format(in.leading(kSignatureBytes));
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::jpeg:
      return decode_jpeg(in, box);
    case ImageFormat::png:
      return decode_png(in, box);
    case ImageFormat::gif:
      return decode_gif(in, box);
    case ImageFormat::webp:
      return decode_webp(in, box);
    case ImageFormat::bmp:
      return decode_bmp(in, box);
  }
  return std::nullopt;
}

}  // namespace ql::media
