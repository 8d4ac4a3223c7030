// Arbitrary bytes through the whole thumbnail path: format detection, each
// decoder, the shrinker, the Lanczos step and the JPEG encoder. Every input is
// made into a thumbnail for the usual box and for a small odd one taken from
// its last bytes. Memory blow-ups are caught by the run's -rss_limit_mb and
// -malloc_limit_mb (fuzz/thumbnail.options).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz_support.h"
#include "media/decode_budget.h"
#include "media/image_decoder.h"
#include "media/thumbnailer.h"

namespace {

using namespace ql::media;

void thumbnail(int fd, const Box& box) {
  DecodeBudget budget;
  DecodeBudget::Lease memory(budget);
  std::optional<DecodedImage> decoded = decode_for_thumbnail(fd, box, memory);
  ql::fuzz::check(memory.held() <= kMaxDecodeBytes, "a decode holds at most one decode's share");
  if (!decoded) return;
  Size image = decoded->image.size, target = decoded->thumbnail;
  ql::fuzz::check(target.width <= box.width && target.height <= box.height, "the thumbnail fits the box");
  ql::fuzz::check(image.width >= target.width && image.height >= target.height,
                  "the decoded pixels are at least the thumbnail");
  ql::fuzz::check(image == target || (image.width < 4 * target.width && image.height < 4 * target.height),
                  "what reaches the Lanczos step is less than four times the thumbnail");
  ql::fuzz::check(decoded->image.pixels.size() == std::size_t{3} * image.width * image.height,
                  "the pixels are whole RGB rows");
  std::string jpeg = thumbnail_jpeg(*decoded);
  ql::fuzz::check(jpeg.size() > 2 && jpeg[0] == '\xff' && jpeg[1] == '\xd8', "the thumbnail is a JPEG");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("thumbnail-input", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  for (size_t written = 0; written < size;) {
    ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) return 0;
    written += static_cast<size_t>(n);
  }
  thumbnail(fd, Box{320, 320});
  if (size >= 2) thumbnail(fd, Box{1 + data[size - 1] % 48, 1 + data[size - 2] % 48});
  return 0;
}
