#pragma once
// Thumbnails encoded as JPEG by libjpeg-turbo, straight from memory.
#include <string>

#include "media/pixels.h"

namespace ql::media {

// Baseline JPEG with the library's defaults (JFIF, 4:2:0 chroma) at `quality`
// (1 to 100). Throws std::runtime_error when the library reports an error.
std::string encode_jpeg(const RgbImage& image, int quality);

}  // namespace ql::media
