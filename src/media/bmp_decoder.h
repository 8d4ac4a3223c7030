#pragma once
// BMP, read here: the image library has no loader of its own for it, and the
// general one it would fall back to parses far more than BMP.
#include <optional>

#include "media/byte_stream.h"
#include "media/pixels.h"

namespace ql::media {

// Windows and OS/2 bitmaps: 1, 4 and 8 bits with a palette (RLE4 and RLE8 as
// well), 16, 24 and 32 bits, with or without bit-field masks; the alpha channel
// is ignored, as most viewers do. Nothing for anything else, a file that ends
// early, or one beyond the decode guard's bounds.
std::optional<DecodedImage> decode_bmp(ByteStream& in, const Box& box);

}  // namespace ql::media
