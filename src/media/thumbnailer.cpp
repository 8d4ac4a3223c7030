#include "media/thumbnailer.h"

#include <glib.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <vector>
#include <vips/vips8>

#include "media/image_decoder.h"
#include "media/jpeg_encoder.h"
#include "media/resample.h"

namespace ql::media {
namespace {

using vips::VImage;

constexpr int kThumbnailQuality = 85;
constexpr int kPlaceholderQuality = 80;
constexpr int kPlaceholderGrey = 235;
// One libvips worker per request: the server's pool already spreads requests over the cores.
constexpr int kVipsThreadsPerRequest = 1;
// Every thumbnail request decodes anew; a cache would only hold memory.
constexpr int kVipsOperationCacheSize = 0;

int clamp_to_int(std::int64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

std::string library_jpeg(const VImage& image, int quality) {
  void* data = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".jpg", &data, &length, VImage::option()->set("Q", quality)->set("strip", true));
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

// The decoded pixels brought to the thumbnail's size. The scale is the full
// image's to the thumbnail's, so that a partial last row or column of shrunk
// pixels does not stretch the picture.
RgbImage resized(const DecodedImage& decoded) {
  double extent_width = static_cast<double>(decoded.full.width) / decoded.shrink;
  double extent_height = static_cast<double>(decoded.full.height) / decoded.shrink;
  return resample_lanczos(decoded.image, extent_width, extent_height, decoded.thumbnail);
}

}  // namespace

void start_image_library(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) throw std::runtime_error(vips_error_buffer());
  vips_cache_set_max(kVipsOperationCacheSize);
  vips_concurrency_set(kVipsThreadsPerRequest);
  // The library draws only the generated placeholder here: none of its
  // loaders, nor any operation marked unsafe for untrusted input, may ever
  // see a file.
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
}

std::optional<std::string> make_thumbnail(int fd, const Box& box) {
  try {
    std::optional<DecodedImage> decoded = decode_for_thumbnail(fd, box);
    if (!decoded) return std::nullopt;
    if (decoded->image.size == decoded->thumbnail) return encode_jpeg(decoded->image, kThumbnailQuality);
    return encode_jpeg(resized(*decoded), kThumbnailQuality);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string generated_placeholder(const Box& box) {
  VImage grey = VImage::black(clamp_to_int(box.width), clamp_to_int(box.height))
                    .new_from_image(std::vector<double>{kPlaceholderGrey, kPlaceholderGrey, kPlaceholderGrey})
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return library_jpeg(grey, kPlaceholderQuality);
}

}  // namespace ql::media
