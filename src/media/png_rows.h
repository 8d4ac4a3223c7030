#pragma once
// The rows of a PNG decoded here rather than by libspng, for every picture that
// is not interlaced. libspng has read and checked the header and every chunk
// before the image data; this inflates the image data (png_image_data.h) and
// undoes the row filters, then hands the rows to the shrinker as RGB with any
// alpha flattened onto white: the same pixels as libspng's own decoding, whose
// build here undoes the filters a byte at a time, most of the cost of a
// photograph's decode. Palette and grey pictures of 8 bits or fewer reach the
// shrinker as indices into their 256 colours (IndexedColours), which it sums
// without making RGB of them.
#include <array>
#include <cstdint>
#include <optional>

#include "media/decode_budget.h"
#include "media/image_decoder.h"
#include "media/pixels.h"
#include "media/png_image_data.h"

namespace ql::media {

// What the header and the chunks before the image data say, as far as the rows need.
struct PngLayout {
  int width = 0;
  int height = 0;
  int bit_depth = 8;
  int color_type = 0;  // as the file stores it: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  bool colour_key = false;  // a tRNS chunk on a grey or RGB picture
  // The colour key's samples as the file stores them (grey in the first).
  std::array<std::uint16_t, 3> key{};
  // Palette entries (all 256, those the file leaves out black) and their alpha.
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
};

// Whether decode_png_rows takes a picture of this layout.
bool png_rows_decoded_here(const PngLayout& layout);

// Decodes the image data of the PNG in `in`, whose chunks before it libspng has
// checked, into `shrinker`, growing `memory` to `held_besides` and what the
// rows hold before holding it. False when the data is damaged or ends early, or
// the budget refuses.
bool decode_png_rows(ByteStream& in, const PngLayout& layout, RowShrinker& shrinker,
                     DecodeBudget::Lease& memory, std::int64_t held_besides,
                     Inflation inflation = Inflation::whole_when_it_fits);

// Undoes the PNG row filter `filter` (0 to 4) on `row`, `bytes` long, given the
// row above already unfiltered (all zeros above the first row) and
// `bytes_per_pixel` (1 to 8). Both rows may be read up to 8 bytes past their end.
// False for a filter type beyond 4.
bool unfilter_png_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                      int bytes_per_pixel);

}  // namespace ql::media
