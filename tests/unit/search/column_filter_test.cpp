// The chunk's columns (format codes, sizes, times, folder names) must give what
// the records themselves give: random libraries of several chunks, records of a
// folder sharing it, formats in mixed case, compared with tests written against
// the records alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "index/file_meta.h"
#include "records.h"
#include "search/search.h"
#include "util/text.h"

namespace ql {
namespace {

using testing::record_passes;
using testing::record_search;

using testing::kFormats;

// Only 20 different times, so larger libraries are full of ties and index order matters.
std::vector<FileMetaPtr> random_records(std::mt19937& rng, size_t count) {
  return testing::random_library(rng, count, [](std::mt19937& r, size_t) { return double(r() % 20); });
}

// Each filter is set or left out at random, so the combinations vary from round to round.
SearchFilters random_filters(std::mt19937& rng) {
  SearchFilters f;
  // A list that is set but stays empty must filter nothing, just like one that is not set.
  if (rng() % 2) {
    std::vector<std::string> formats;
    // The list may repeat a format or hold the empty one, which matches records without a format.
    for (int n = int(rng() % 4); n > 0; --n) formats.push_back(to_lower(kFormats[rng() % 8]));
    if (rng() % 5 == 0) formats.push_back("JPG");  // taken as it stands: matches nothing
    f.fmt_list = formats;
  }
  // One time in five a number, one in five NaN, otherwise no bound.
  auto bound = [&](double scale) -> std::optional<double> {
    switch (rng() % 5) {
      case 0:
        return double(rng() % 6) * scale;
      case 1:
        // Comparisons with NaN are false, so the record filter rejects nothing on such a bound and
        // the columns must agree.
        return std::nan("");
      default:
        return std::nullopt;
    }
  };
  // Bounds run from 0 to 2.5 MB in half-megabyte steps. Library sizes are multiples of 524288
  // bytes plus 0 to 2, so some meet a bound exactly and others pass it by a byte or two.
  f.size_min_mb = bound(0.5);
  f.size_max_mb = bound(0.5);
  f.time_start = bound(4);
  f.time_end = bound(4);
  return f;
}

TEST(ColumnFilter, EqualsTheRecordFilterOnRandomLibraries) {
  // The fixed seed repeats the same libraries and filters on every run, so a failing round can be
  // reproduced.
  std::mt19937 rng(11);
  for (size_t count : {0u, 1u, 700u, 3000u}) {
    std::vector<FileMetaPtr> records = random_records(rng, count);
    IndexSnapshot items = IndexSnapshot::from_records(records);
    for (int round = 0; round < 60; ++round) {
      SearchFilters f = random_filters(rng);
      // Listed whole: the passing records, newest first, ties in index order.
      std::vector<FileMetaPtr> want;
      for (const FileMetaPtr& r : records)
        if (record_passes(*r, f)) want.push_back(r);
      std::stable_sort(want.begin(), want.end(), [](const FileMetaPtr& a, const FileMetaPtr& b) {
        return a->modify_time() > b->modify_time();
      });
      // One page as long as the library shows every passing record; the size is at least 1 even
      // for the empty library. With no query the weights play no part.
      SearchResult got = search(items, "", {}, 1, int64_t(std::max<size_t>(count, 1)), f);
      EXPECT_EQ(got.total, want.size()) << count << " records, round " << round;
      EXPECT_TRUE(testing::same_records(got.page, want)) << count << " records, round " << round;
    }
  }
}

TEST(ColumnFilter, SearchEqualsTheRecordSearchOnRandomLibraries) {
  std::mt19937 rng(12);
  std::vector<FileMetaPtr> records = random_records(rng, 2500);
  IndexSnapshot items = IndexSnapshot::from_records(records);
  const Weights weights{{"filename", 3}, {"dirname", 2}};
  const char* queries[] = {"", "cat", "DOG", "οδος", "猫", "a b", "catdog", "1", "img", "x"};
  for (int round = 0; round < 80; ++round) {
    std::string q = queries[rng() % 10];
    SearchFilters f = random_filters(rng);
    // Pages of 900 reach past the end: page 4 starts at row 2700 of 2500, where the page is empty
    // but the total must still agree.
    int64_t page = 1 + int64_t(rng() % 4), page_size = rng() % 3 ? 20 : 900;
    SearchResult got = search(items, q, weights, page, page_size, f);
    SearchResult want = record_search(records, q, weights, page, page_size, f);
    EXPECT_EQ(got.total, want.total) << "q=" << q << " round " << round;
    EXPECT_TRUE(testing::same_records(got.page, want.page)) << "q=" << q << " round " << round;
  }
}

}  // namespace
}  // namespace ql
