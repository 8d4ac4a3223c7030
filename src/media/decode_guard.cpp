/*
 * Checks a claimed picture size, bounding each side first so that the weighted product cannot
 * overflow 64 bits.
 */
#include "media/decode_guard.h"

namespace ql::media {

bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample) {
  if (width <= 0 || height <= 0 || width > kMaxDecodedPixels || height > kMaxDecodedPixels) return false;
  std::int64_t weight = bits_per_sample > 8 ? 2 : 1;
  return width * height * weight <= kMaxDecodedPixels;
}

}  // namespace ql::media
