#pragma once
// Which images the thumbnailer agrees to decode: known decoders only, and no
// more pixels than a bounded amount of memory can hold.
#include <cstdint>
#include <string>

namespace ql::media {

struct ImageHeader {
  std::string loader;  // the image library's loader name, e.g. "jpegload"
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct Box {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Most pixels a decoder may produce at full size for one thumbnail: 40 Mpx of
// RGBA is 160 MB, so a header claiming more (a decompression bomb, or a
// panorama far beyond any camera) gets the placeholder instead of a decode.
inline constexpr std::int64_t kMaxDecodedPixels = 40'000'000;

// Pixels the loader must produce: JPEG shrinks by up to 8 while decoding and
// WebP to the box itself; the other formats decode at full size.
std::int64_t decoded_pixels(const ImageHeader& header, const Box& box);

// True when the loader is one of the thumbnail formats' decoders (BMP through
// the general loader only with a BMP signature) and the decode stays bounded.
bool decode_allowed(const ImageHeader& header, const Box& box, const std::string& leading_bytes);

}  // namespace ql::media
