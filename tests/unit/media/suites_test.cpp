// The public format test suites (tests/data/suites/, see SOURCES there) and
// the fuzz target's seeds and findings, every file through the thumbnailer:
// each ends in a thumbnail or the placeholder, within the memory its decode
// asked of the budget. How close the thumbnails come to a mainstream decoder's
// is the question of bench/run suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "media/decode_budget.h"
#include "media/image_decoder.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

constexpr Box kBox{320, 320};
constexpr std::int64_t kAllocatorSlack = 2 << 20;

std::vector<std::string> files_below(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file() && entry.path().filename() != "SOURCES") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Suites, EveryFileEndsInAThumbnailOrThePlaceholderWithinItsShare) {
  std::vector<std::string> files = files_below(QL_TEST_DATA_DIR "/suites");
  for (std::string& seed : files_below(QL_TEST_DATA_DIR "/../../fuzz/corpus/thumbnail"))
    files.push_back(seed);
  ASSERT_GT(files.size(), 400u);
  int thumbnails = 0;
  for (const std::string& path : files) {
    DecodeBudget budget;
    std::int64_t held = 0;
    {
      DecodeBudget::Lease lease(budget);
      OpenFile file = testing::open_for_reading(path);
      std::optional<DecodedImage> decoded = decode_for_thumbnail(file.fd(), kBox, lease);
      held = lease.held();
      ASSERT_LE(held, kMaxDecodeBytes) << path;
      if (decoded) {
        EXPECT_FALSE(thumbnail_jpeg(*decoded).empty()) << path;
        ++thumbnails;
      }
    }
    std::int64_t growth = testing::peak_growth_bytes(path, kBox);
    if (growth >= 0) {
      EXPECT_LE(growth, held + kAllocatorSlack) << path;
    }
  }
  EXPECT_GT(thumbnails, 350);
}

TEST(Suites, FilesOnceRefusedNowDecode) {
  // An OS/2 2.x header, long and cut short; a GIF with no colour table; a GIF
  // whose codes start at 11 bits.
  for (const char* name : {"bmp/bmpsuite/q/pal8os2v2.bmp", "bmp/bmpsuite/q/pal8os2v2-16.bmp",
                           "gif/pillow/no_palette.gif", "gif/pillow/issue_2811.gif"}) {
    DecodeBudget budget;
    DecodeBudget::Lease lease(budget);
    OpenFile file = testing::open_for_reading(QL_TEST_DATA_DIR "/suites/" + std::string(name));
    EXPECT_TRUE(decode_for_thumbnail(file.fd(), kBox, lease).has_value()) << name;
  }
}

}  // namespace
}  // namespace ql::media
