#include "media/decode_guard.h"

#include <algorithm>

namespace ql::media {
namespace {

// libjpeg's DCT scaling offers 1/2, 1/4 and 1/8.
constexpr std::int64_t kMaxJpegShrink = 8;

std::int64_t jpeg_shrink(const ImageHeader& header, const Box& box) {
  std::int64_t ratio = std::max(header.width / std::max<std::int64_t>(box.width, 1),
                                header.height / std::max<std::int64_t>(box.height, 1));
  std::int64_t shrink = 1;
  while (shrink * 2 <= std::min(ratio, kMaxJpegShrink)) shrink *= 2;
  return shrink;
}

}  // namespace

std::int64_t decoded_pixels(const ImageHeader& header, const Box& box) {
  if (header.loader == "webpload") return std::min(header.width * header.height, box.width * box.height);
  std::int64_t shrink = header.loader == "jpegload" ? jpeg_shrink(header, box) : 1;
  return (header.width / shrink) * (header.height / shrink);
}

bool decode_allowed(const ImageHeader& header, const Box& box, const std::string& leading_bytes) {
  const std::string& loader = header.loader;
  bool known = loader == "jpegload" || loader == "pngload" || loader == "gifload" || loader == "webpload" ||
               (loader == "magickload" && leading_bytes.rfind("BM", 0) == 0);
  if (!known || header.width <= 0 || header.height <= 0) return false;
  return decoded_pixels(header, box) <= kMaxDecodedPixels;
}

}  // namespace ql::media
