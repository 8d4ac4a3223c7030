#pragma once
// WebP through libwebp: still images scaled while they decode, animations by
// their first frame.
#include <optional>

#include "media/byte_stream.h"
#include "media/pixels.h"

namespace ql::media {

// Nothing when the file is not a whole WebP within the decode guard's bounds.
std::optional<DecodedImage> decode_webp(ByteStream& in, const Box& box);

}  // namespace ql::media
