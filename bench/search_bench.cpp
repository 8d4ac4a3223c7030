// Search over a million synthetic records, against the floor of one memmem pass
// over all lower-cased names laid end to end.
//   cmake -S . -B build -G Ninja -DQL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build search_bench && build/bin/search_bench
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "index/file_meta.h"
#include "index/record_table.h"
#include "search/search.h"

namespace {

// The page numbers and name patterns below are chosen for this count: 10,000 names hold
// kQueryOnePercent, which at 20 a page is 500 pages, so page 400 is still a full one.
constexpr size_t kRecords = 1'000'000;
constexpr int64_t kPageSize = 20;
// About 1% of the records hold this word in their file name; none holds the other.
constexpr const char* kQueryOnePercent = "Kyoto";
// Must stay in lower case and absent from every generated name, so that the floor's memmem runs to
// the end of the buffer instead of stopping at a hit.
constexpr const char* kQueryNone = "zzqx";

const char* const kFolders[] = {"旅行",      "海边",   "家庭",   "2023",        "2024",
                                "Summer",    "山景",   "camera", "Screenshots", "猫咪",
                                "work docs", "Backup", "北京",   "old",         "新建文件夹"};
const char* const kExtensions[] = {"jpg", "JPG", "png", "jpeg", "gif", "webp"};

// The name stems of a library, by the last digit of the record's number.
const char* const kStems[] = {"IMG_",        "DSC",       "Cat photo ", "旅行照片_", "海边日落",
                              "screenshot-", "微信图片_", "holiday ",   "scan",      "家人合影 "};

std::string file_name(size_t i, uint64_t random) {
  std::string n = std::to_string(i);
  const char* ext = kExtensions[random % 6];
  if (i % 100 == 37) return "京都 Kyoto trip " + n + "." + ext;
  return kStems[i % 10] + n + "." + ext;
}

std::vector<ql::FileMetaPtr> make_library() {
  ql::FolderCache folders;  // as the indexer does: the records of a directory share its folder
  std::vector<ql::FileMetaPtr> records;
  records.reserve(kRecords);
  uint64_t state = 42;
  // Steps a 64-bit generator and returns its top 31 bits, enough for both remainders taken below.
  // The seed is fixed, so each run gets the same library. A record takes three draws in order
  // (extension, size, time); adding or moving one changes the records after it.
  auto next = [&state] {
    return state = state * 6364136223846793005ULL + 1442695040888963407ULL, state >> 33;
  };
  for (size_t i = 0; i < kRecords; ++i) {
    ql::FileMeta::Fields f;
    // A directory holds 200 records and a parent 15 directories, so no directory straddles two
    // parents; the year moves on after all 15 folders. Record 45,200 gets parent "旅行/2011" and
    // directory "海边 226".
    std::string parent =
        std::string(kFolders[(i / 3000) % 15]) + "/" + std::to_string(2010 + (i / 45000) % 15);
    f.dirname = std::string(kFolders[(i / 200) % 15]) + " " + std::to_string(i / 200);
    f.filename = file_name(i, next());
    f.rel_path = parent + "/" + f.dirname + "/" + f.filename;
    f.abs_path = "/home/user/Pictures/" + f.rel_path;
    f.file_format = f.filename.substr(f.filename.rfind('.') + 1);
    // Only ASCII capitals move, so "JPG" and "jpg" become one format while the file name keeps its
    // case.
    for (char& c : f.file_format) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    f.size = static_cast<int64_t>(next() % (8 << 20));
    f.modify_time = 1'700'000'000.0 - static_cast<double>(next() % (10 * 365 * 86400));
    f.change_time = f.modify_time;
    f.root_index = 0;
    f.folder = folders.get("/home/user/Pictures/" + parent + "/" + f.dirname, f.dirname);
    records.push_back(ql::FileMeta::make(f));
  }
  return records;
}

// Members are initialised in declaration order, and both the snapshot and the joined names read
// the records, so the records must stay first.
struct Library {
  std::vector<ql::FileMetaPtr> records = make_library();
  ql::IndexSnapshot snapshot = ql::IndexSnapshot::from_records(records);
  // The NUL after each name keeps a match from running over from one name into the next.
  std::string all_names = [this] {
    std::string all;
    for (const auto& r : records)
      all.append(r->lower_filename()).append(1, '\0').append(r->lower_dirname()).append(1, '\0');
    return all;
  }();
};

// Built once, on the first call. The benchmarks call this before their timed loop, so building the
// million records is not measured, however often the framework calls them again.
Library& library() {
  static Library lib;
  return lib;
}

const ql::Weights kWeights{{"filename", 3}, {"dirname", 2}};

void BM_Floor(benchmark::State& state) {
  const std::string& all = library().all_names;
  for (auto _ : state)
    benchmark::DoNotOptimize(memmem(all.data(), all.size(), kQueryNone, strlen(kQueryNone)));
  state.counters["bytes"] = static_cast<double>(all.size());
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, const char* q, int64_t page) {
  const ql::IndexSnapshot& items = library().snapshot;
  // Holds the last run's total, reported as a counter so that a query matching an unexpected
  // number of records shows up beside its time.
  size_t total = 0;
  for (auto _ : state) {
    ql::SearchResult r = ql::search(items, q, kWeights, page, kPageSize);
    total = r.total;
    benchmark::DoNotOptimize(r);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(BM_Search, one_percent_page1, kQueryOnePercent, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, one_percent_page400, kQueryOnePercent, 400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, none_page1, kQueryNone, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, none_page400, kQueryNone, 400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, empty_page1, "", 1)->Unit(benchmark::kMillisecond);
// Starts after 499,980 records, the middle of the unfiltered listing.
BENCHMARK_CAPTURE(BM_Search, empty_page25000, "", 25000)->Unit(benchmark::kMillisecond);

// Filters without a query read only the chunks' columns: format, size and time
// together, against the substring query above.
void BM_FilteredListing(benchmark::State& state, int64_t page) {
  const ql::IndexSnapshot& items = library().snapshot;
  ql::SearchFilters filters;
  // Three of the six extensions pass, since "JPG" was stored as "jpg".
  filters.fmt_list = std::vector<std::string>{"jpg", "png"};
  filters.size_min_mb = 0.5;
  filters.size_max_mb = 6.0;
  // Generated times span about 315 million seconds up to 1,700,000,000; this window covers 150
  // million of them, a little under half.
  filters.time_start = 1'500'000'000.0;
  filters.time_end = 1'650'000'000.0;
  size_t total = 0;
  for (auto _ : state) {
    ql::SearchResult r = ql::search(items, "", kWeights, page, kPageSize, filters);
    total = r.total;
    benchmark::DoNotOptimize(r);
  }
  state.counters["total"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(BM_FilteredListing, page1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilteredListing, page400, 400)->Unit(benchmark::kMillisecond);

// The index's own table, as the indexer holds it: snapshot under its mutex, then search.
void BM_SnapshotSearch(benchmark::State& state, const char* q) {
  // Shared by both captures below and filled before timing starts, so the loop measures repeated
  // snapshots of an unchanged table.
  static ql::RecordTable* table = [] {
    auto* t = new ql::RecordTable;
    for (const auto& r : library().records) t->put(r);
    t->snapshot();  // the first snapshot after the scan builds every chunk
    return t;
  }();
  static std::mutex index_lock;
  for (auto _ : state) {
    // Declared outside the locked block so that it outlives the lock: the search then runs on the
    // snapshot without holding the mutex.
    ql::IndexSnapshot items;
    {
      std::lock_guard<std::mutex> lock(index_lock);
      items = table->snapshot();
    }
    benchmark::DoNotOptimize(ql::search(items, q, kWeights, 1, kPageSize));
  }
}
BENCHMARK_CAPTURE(BM_SnapshotSearch, one_percent_page1, kQueryOnePercent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SnapshotSearch, empty_page1, "")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
