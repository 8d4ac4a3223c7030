#pragma once
// GIF, read here: the first frame only, its rows shrunk as they arrive.
#include <optional>

#include "media/byte_stream.h"
#include "media/pixels.h"

namespace ql::media {

// Nothing when the file holds no whole first frame within the decode guard's bounds.
std::optional<DecodedImage> decode_gif(ByteStream& in, const Box& box);

}  // namespace ql::media
