#pragma once
// PNG through libspng, its rows shrunk as they arrive.
#include <optional>

#include "media/byte_stream.h"
#include "media/pixels.h"

namespace ql::media {

// Nothing when the file is not a whole PNG within the decode guard's bounds.
std::optional<DecodedImage> decode_png(ByteStream& in, const Box& box);

}  // namespace ql::media
