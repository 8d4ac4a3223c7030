// A search split into parts must give what the single pass gives on the same
// snapshot, and both what the plain algorithm gives on the records: random
// libraries in chunks of random sizes, random queries, filters, weights (0 and
// negative among them), pages shallow and deep, times tied, spread, and growing
// with the index order (so that whole chunks are passed over).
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

using testing::record_passes;
using testing::record_search;
using testing::same_records;

const char* const kWords[] = {"cat", "Dog", "ΟΔΟΣ", "猫", "a b", "x", "IMG", "20"};
const char* const kFormats[] = {"jpg", "JPG", "png", "gif", ""};

std::vector<FileMetaPtr> random_records(std::mt19937& rng, size_t count, int times) {
  std::vector<FolderPtr> folders;
  for (int i = 0; i < 30; ++i) {
    std::string name = std::string(kWords[rng() % 8]) + kWords[rng() % 8];
    folders.push_back(Folder::make("/lib/" + std::to_string(i) + "/" + name, rng() % 9 ? name : ""));
  }
  std::vector<FileMetaPtr> records;
  for (size_t i = 0; i < count; ++i) {
    const FolderPtr& folder = folders[(i / 40 + (rng() % 10 == 0 ? rng() : 0)) % folders.size()];
    FileMeta::Fields f;
    f.filename = std::string(kWords[rng() % 8]) + std::to_string(i) + kWords[rng() % 8] + ".x";
    f.dirname = std::string(folder->name());
    f.abs_path = std::string(folder->path()) + "/" + f.filename;
    f.rel_path = f.filename;
    f.file_format = kFormats[rng() % 5];
    f.size = int64_t(rng() % 5) * 524288;
    switch (times) {
      case 0:
        f.modify_time = double(rng() % 8);  // many ties
        break;
      case 1:
        f.modify_time = rng() % 3 ? double(rng()) * 0.37 : (rng() % 2 ? 0.0 : -0.0);
        break;
      default:
        f.modify_time = double(i / 3) + double(rng() % 50);  // newer along the index
    }
    f.change_time = f.modify_time;
    f.root_index = 0;
    f.folder = folder;
    records.push_back(FileMeta::make(f));
  }
  return records;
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
  if (rng() % 3 == 0) f.fmt_list = std::vector<std::string>{to_lower(kFormats[rng() % 5])};
  if (rng() % 4 == 0) f.size_min_mb = double(rng() % 3) * 0.5;
  if (rng() % 4 == 0) f.size_max_mb = double(rng() % 3) * 0.5;
  if (rng() % 4 == 0) f.time_start = double(rng() % 4000);
  if (rng() % 4 == 0) f.time_end = double(rng() % 4000);
  return f;
}

TEST(SplitSearch, EqualsTheSinglePassAndThePlainAlgorithm) {
  std::mt19937 rng(31);
  SearchWorkers workers(3);
  const char* queries[] = {"", "", "cat", "DOG", "οδος", "猫", "a b", "1", "img", "x", "20", "9", "zz"};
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
