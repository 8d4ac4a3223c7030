// A search split into parts must give what the single pass gives on the same
// snapshot, and both what the plain algorithm gives on the records: random
// libraries in chunks of random sizes, random queries, filters, weights (0 and
// negative among them), pages shallow and deep.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records.h"
#include "search/search.h"
#include "search/search_workers.h"
#include "util/text.h"

namespace ql {
namespace {

using testing::kFormats;
using testing::record_search;
using testing::same_records;

// Times with many ties, spread over the range (signed zeros among them), or
// growing with the index order (so that whole chunks are passed over).
std::vector<FileMetaPtr> random_records(std::mt19937& rng, size_t count, int times) {
  return testing::random_library(rng, count, [times](std::mt19937& r, size_t i) {
    switch (times) {
      case 0:
        return double(r() % 8);
      case 1:
        return r() % 3 ? double(r()) * 0.37 : (r() % 2 ? 0.0 : -0.0);
      default:
        return double(i / 3) + double(r() % 50);
    }
  });
}

// Chunks of random sizes, some of a single record.
IndexSnapshot chunked(std::mt19937& rng, const std::vector<FileMetaPtr>& records) {
  std::vector<std::shared_ptr<const RecordChunk>> chunks;
  for (size_t begin = 0; begin < records.size();) {
    size_t size = std::min(records.size() - begin, size_t(rng() % 4 ? 1 + rng() % 700 : 1));
    chunks.push_back(RecordChunk::build({records.begin() + begin, records.begin() + begin + size}));
    begin += size;
  }
  return IndexSnapshot(std::move(chunks));
}

SearchFilters random_filters(std::mt19937& rng) {
  SearchFilters f;
  if (rng() % 3 == 0) f.fmt_list = std::vector<std::string>{to_lower(kFormats[rng() % 8])};
  if (rng() % 4 == 0) f.size_min_mb = double(rng() % 3) * 0.5;
  if (rng() % 4 == 0) f.size_max_mb = double(rng() % 3) * 0.5;
  if (rng() % 4 == 0) f.time_start = double(rng() % 4000);
  if (rng() % 4 == 0) f.time_end = double(rng() % 4000);
  return f;
}

TEST(SplitSearch, EqualsTheSinglePassAndThePlainAlgorithm) {
  std::mt19937 rng(31);
  SearchWorkers workers(3);
  const char* queries[] = {"", "", "cat", "DOG", "οδος", "猫", "a b", "1", "img", "x", "20", "9", "catdog"};
  const int64_t page_sizes[] = {1, 7, 20, 300, 5000};
  for (int library = 0; library < 6; ++library) {
    std::vector<FileMetaPtr> records = random_records(rng, library < 3 ? 9000 : 2500, library % 3);
    IndexSnapshot items = chunked(rng, records);
    for (int round = 0; round < 60; ++round) {
      std::string q = queries[rng() % 13];
      Weights weights{{"filename", int64_t(rng() % 9) - 3}, {"dirname", int64_t(rng() % 9) - 3}};
      if (rng() % 5 == 0) weights.erase("dirname");
      SearchFilters f = random_filters(rng);
      int64_t page_size = page_sizes[rng() % 5];
      int64_t page = rng() % 6 == 0 ? 1 + int64_t(rng() % 2000) : 1 + int64_t(rng() % 4);
      SearchSplit split{&workers, 1 + rng() % 3000};
      std::string label = "library " + std::to_string(library) + " round " + std::to_string(round) +
                          " q=" + q + " page " + std::to_string(page) + "/" + std::to_string(page_size);
      SearchResult single = search(items, q, weights, page, page_size, f);
      SearchResult parts = search(items, q, weights, page, page_size, f, split);
      EXPECT_EQ(parts.total, single.total) << label;
      EXPECT_TRUE(same_records(parts.page, single.page)) << label;
      SearchResult want = record_search(records, q, weights, page, page_size, f);
      EXPECT_EQ(single.total, want.total) << label;
      EXPECT_TRUE(same_records(single.page, want.page)) << label;
    }
  }
}

TEST(SplitSearch, PartsFollowTheSizeOfTheSnapshot) {
  std::mt19937 rng(32);
  std::vector<FileMetaPtr> records = random_records(rng, 3000, 0);
  IndexSnapshot items = IndexSnapshot::from_records(records);  // three chunks
  SearchWorkers workers(7);
  for (size_t min_part : {size_t{1}, size_t{1000}, size_t{1500}, size_t{4000}}) {
    SearchResult single = search(items, "cat", {{"filename", 1}}, 2, 20);
    SearchResult parts = search(items, "cat", {{"filename", 1}}, 2, 20, std::nullopt, {&workers, min_part});
    EXPECT_EQ(parts.total, single.total) << min_part;
    EXPECT_TRUE(same_records(parts.page, single.page)) << min_part;
  }
}

}  // namespace
}  // namespace ql
