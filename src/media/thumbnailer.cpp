#include "media/thumbnailer.h"

#include <glib.h>

#include <climits>
#include <stdexcept>
#include <system_error>
#include <vector>
#include <vips/vips8>

#include "platform/open_file.h"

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
// Enough to recognise the BMP signature.
constexpr std::size_t kSignatureBytes = 2;

int clamp_to_int(std::int64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// The open file by a name that reaches that very file, whatever happens to the
// name it was opened under: the file loaders then read what was checked.
std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<ImageHeader> read_header(const std::string& name) {
  try {
    // Sequential access reads the header only; pixels are decoded later, if at all.
    VImage image =
        VImage::new_from_file(name.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    return ImageHeader{image.get_string("vips-loader"), image.width(), image.height()};
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

VImage to_flat_rgb(VImage image) {
  if (!vips_colourspace_issupported(image.get_image()))
    image = image.copy(VImage::option()->set(
        "interpretation", image.bands() < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha())
    image = image.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

std::string encode_jpeg(const VImage& image, int quality) {
  void* data = nullptr;
  std::size_t length = 0;
  image.write_to_buffer(".jpg", &data, &length, VImage::option()->set("Q", quality)->set("strip", true));
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void start_image_library(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) throw std::runtime_error(vips_error_buffer());
  vips_cache_set_max(kVipsOperationCacheSize);
  vips_concurrency_set(kVipsThreadsPerRequest);
  // Damaged files are expected in a library and end in the placeholder; their
  // decoder warnings are not the console's business.
  g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                    ignore_log, nullptr);
}

std::optional<std::string> make_thumbnail(int fd, const Box& box) {
  try {
    std::string name = descriptor_name(fd);
    std::optional<ImageHeader> header = read_header(name);
    if (!header || !decode_allowed(*header, box, read_at(fd, kSignatureBytes, 0))) return std::nullopt;
    VImage thumb = VImage::thumbnail(name.c_str(), clamp_to_int(box.width),
                                     VImage::option()
                                         ->set("height", clamp_to_int(box.height))
                                         ->set("size", VIPS_SIZE_DOWN)
                                         ->set("no_rotate", true)
                                         ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    return encode_jpeg(to_flat_rgb(thumb), kThumbnailQuality);
  } catch (const vips::VError&) {
    // The library's error log only grows; the failure itself is the answer here.
    vips_error_clear();
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;  // an unreadable file gets the placeholder too
  }
}

std::string generated_placeholder(const Box& box) {
  VImage grey = VImage::black(clamp_to_int(box.width), clamp_to_int(box.height))
                    .new_from_image(std::vector<double>{kPlaceholderGrey, kPlaceholderGrey, kPlaceholderGrey})
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return encode_jpeg(grey, kPlaceholderQuality);
}

}  // namespace ql::media
