#pragma once
// The last step to the thumbnail's size: a separable Lanczos-3 filter.
#include "media/pixels.h"

namespace ql::media {

// `image` resampled to `out`. The image's pixels span `extent_width` x
// `extent_height` of its own pixels (a partial last column or row makes it a
// little larger than that), so the result keeps the full image's framing.
// Written here because the image library's resize of a memory image takes
// several times longer than this on thumbnail sizes.
RgbImage resample_lanczos(const RgbImage& image, double extent_width, double extent_height, Size out);

}  // namespace ql::media
