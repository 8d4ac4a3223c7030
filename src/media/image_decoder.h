#pragma once
// Which decoder reads a file: chosen from its leading bytes, never its name,
// and only among the thumbnail formats' own decoders.
#include <cstdint>
#include <optional>
#include <span>

#include "media/pixels.h"

namespace ql::media {

enum class ImageFormat { jpeg, png, gif, webp, bmp };

// The format whose signature the bytes begin with; nothing for any other.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> leading);

// The open file `fd` (the caller's) decoded by the decoder of its format, at
// least the size of its thumbnail in `box`; nothing when no decoder takes it
// or the decoder fails.
std::optional<DecodedImage> decode_for_thumbnail(int fd, const Box& box);

}  // namespace ql::media
