#include "media/thumbnailer.h"

#include <glib.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <vector>
#include <vips/vips8>

#include "media/image_decoder.h"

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

std::string encode_jpeg(const VImage& image, int quality) {
  void* data = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".jpg", &data, &length, VImage::option()->set("Q", quality)->set("strip", true));
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

// The decoded pixels brought to the thumbnail's size with a Lanczos filter:
// the decoders leave at most a little more than twice that size in most cases.
VImage resized(RgbImage& decoded, Size thumbnail) {
  VImage image = VImage::new_from_memory(decoded.pixels.data(), decoded.pixels.size(), decoded.size.width,
                                         decoded.size.height, 3, VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  if (decoded.size == thumbnail) return image;
  double hscale = static_cast<double>(thumbnail.width) / decoded.size.width;
  double vscale = static_cast<double>(thumbnail.height) / decoded.size.height;
  return image.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
}

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void start_image_library(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) throw std::runtime_error(vips_error_buffer());
  vips_cache_set_max(kVipsOperationCacheSize);
  vips_concurrency_set(kVipsThreadsPerRequest);
  // The library only resizes and encodes decoded pixels here: none of its
  // loaders, and none of its operations marked unsafe for untrusted input, may
  // ever see a file.
  vips_block_untrusted_set(TRUE);
  vips_operation_block_set("VipsForeignLoad", TRUE);
  // Damaged files are expected in a library and end in the placeholder; their
  // decoder warnings are not the console's business.
  g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                    ignore_log, nullptr);
}

std::optional<std::string> make_thumbnail(int fd, const Box& box) {
  try {
    std::optional<DecodedImage> decoded = decode_for_thumbnail(fd, box);
    if (!decoded) return std::nullopt;
    return encode_jpeg(resized(decoded->image, decoded->thumbnail), kThumbnailQuality);
  } catch (const vips::VError&) {
    // The library's error log only grows; the failure itself is the answer here.
    vips_error_clear();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string generated_placeholder(const Box& box) {
  VImage grey = VImage::black(clamp_to_int(box.width), clamp_to_int(box.height))
                    .new_from_image(std::vector<double>{kPlaceholderGrey, kPlaceholderGrey, kPlaceholderGrey})
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return encode_jpeg(grey, kPlaceholderQuality);
}

}  // namespace ql::media
