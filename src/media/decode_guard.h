#pragma once
// How much one decode may hold: a header that claims more gets the placeholder
// before anything is allocated.
#include <cstdint>

namespace ql::media {

struct Box {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Most pixels a decoder may produce for one thumbnail: 40 Mpx of RGBA is 160 MB,
// so a header claiming more (a decompression bomb, or a panorama far beyond any
// camera) gets the placeholder instead of a decode. 16-bit samples count twice.
inline constexpr std::int64_t kMaxDecodedPixels = 40'000'000;

// True when a decoder may produce width x height pixels of `bits_per_sample`.
bool decode_allowed(std::int64_t width, std::int64_t height, int bits_per_sample = 8);

}  // namespace ql::media
