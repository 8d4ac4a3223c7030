#pragma once
// JPEG through libjpeg-turbo, shrunk in the DCT domain while it decodes.
#include <optional>

#include "media/byte_stream.h"
#include "media/pixels.h"

namespace ql::media {

// Nothing when the file is not a whole JPEG the decoder can read within the
// decode guard's bounds.
std::optional<DecodedImage> decode_jpeg(ByteStream& in, const Box& box);

}  // namespace ql::media
