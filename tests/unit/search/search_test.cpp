/*
 * These tests run search over small index snapshots and check both the total and the records on
 * the requested page. The fixed cases spell out the expected names for ordering, weights, page
 * limits and filters. The random cases instead compare the result with a plain filter, score and
 * stable sort over the same records. Throughout, the total counts every match, whichever page is
 * asked for.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "records.h"

namespace ql {
namespace {

using testing::filenames;
using testing::make_records;
using testing::Rec;
using testing::record_search;
using testing::snapshot_of;
using Names = std::vector<std::string>;

// A file hit gives 3, a folder hit 2 and both 5, so the order of results shows which names
// matched.
const Weights kDefaults{{"filename", 3}, {"dirname", 2}};

TEST(SearchTest, EmptyLibraryGivesNothing) {
  for (const char* q : {"", "cat"}) {
    SearchResult r = search(IndexSnapshot{}, q, kDefaults, 1, 20);
    EXPECT_EQ(r.total, 0u) << q;
    EXPECT_TRUE(r.page.empty()) << q;
  }
}

// Pages of two cut through the run of records with time 5: b a, then c d, then f e. Ties ordered
// differently from page to page would repeat or lose a record.
TEST(SearchTest, ListingIsNewestFirstWithTiesInIndexOrderAcrossPages) {
  auto items = snapshot_of({{"a.jpg", "d", 5},
                            {"b.jpg", "d", 9},
                            {"c.jpg", "d", 5},
                            {"d.jpg", "d", 5},
                            {"e.jpg", "d", 1},
                            {"f.jpg", "d", 5}});
  Names all;
  for (int64_t page = 1; page <= 3; ++page) {
    SearchResult r = search(items, "", kDefaults, page, 2);
    EXPECT_EQ(r.total, 6u) << "page " << page;
    for (auto& name : filenames(r.page)) all.push_back(name);
  }
  EXPECT_EQ(all, (Names{"b.jpg", "a.jpg", "c.jpg", "d.jpg", "f.jpg", "e.jpg"}));
}

TEST(SearchTest, QueryOrdersByScoreThenTimeThenIndex) {
  auto items = snapshot_of({
      {"x.jpg", "cat pics", 50},  // folder only: 2
      {"cat1.jpg", "misc", 10},   // file only: 3
      {"cat2.jpg", "cats", 1},    // both: 5
      {"cat3.jpg", "misc", 10},   // file only: 3, ties with cat1
      {"dog.jpg", "misc", 99},    // no match
      {"cat4.jpg", "misc", 20},   // file only: 3, newer
  });
  SearchResult r = search(items, "CAT", kDefaults, 1, 10);
  EXPECT_EQ(r.total, 5u);
  // cat2 is the oldest match yet comes first, since 5 beats 3 whatever the time; time only orders
  // the three records that score 3.
  EXPECT_EQ(filenames(r.page), (Names{"cat2.jpg", "cat4.jpg", "cat1.jpg", "cat3.jpg", "x.jpg"}));
}

TEST(SearchTest, WeightsOfZeroOrBelowDropRecords) {
  auto items = snapshot_of({{"cat.jpg", "misc", 1}, {"a.jpg", "cats", 2}, {"cat.png", "cats", 3}});
  // A record needs a score above 0. With weights -1 and 2, cat.png gets 1 and stays behind a.jpg
  // with 2, while cat.jpg gets -1 and drops out. With -2 and 2, cat.png sums to 0 and drops out
  // too.
  struct Case {
    const char* name;
    Weights weights;
    Names expected;
  } cases[] = {
      {"no dirname weight", {{"filename", 3}}, {"cat.png", "cat.jpg"}},
      {"dirname 0", {{"filename", 3}, {"dirname", 0}}, {"cat.png", "cat.jpg"}},
      {"filename negative", {{"filename", -1}, {"dirname", 2}}, {"a.jpg", "cat.png"}},
      {"sum exactly 0", {{"filename", -2}, {"dirname", 2}}, {"a.jpg"}},
      {"no weights", {}, {}},
      {"only other keys", {{"abs_path", 5}}, {}},
  };
  for (const auto& c : cases) {
    SearchResult r = search(items, "cat", c.weights, 1, 10);
    EXPECT_EQ(filenames(r.page), c.expected) << c.name;
    EXPECT_EQ(r.total, c.expected.size()) << c.name;
  }
}

TEST(SearchTest, EmptyFolderNeverMatchesByFolder) {
  auto items = snapshot_of({{"a.jpg", "", 1}, {"b.jpg", "cat", 2}});
  EXPECT_EQ(filenames(search(items, "cat", kDefaults, 1, 10).page), (Names{"b.jpg"}));
  // The NUL that ends a name in the scan buffer is never part of a hit.
  EXPECT_EQ(search(items, "jpg", Weights{{"dirname", 1}}, 1, 10).total, 0u);
}

TEST(SearchTest, QueryHoldingNulIsComparedNameByName) {
  // The explicit length 7 keeps the NUL inside the name; from the bare literal the string would
  // end after x.
  auto items =
      IndexSnapshot::from_records(make_records({{std::string("x\0y.jpg", 7), "d", 1}, {"xy.jpg", "d", 2}}));
  SearchResult r = search(items, std::string("X\0Y", 3), kDefaults, 1, 10);
  EXPECT_EQ(r.total, 1u);
  ASSERT_EQ(r.page.size(), 1u);
  EXPECT_EQ(r.page[0]->filename(), std::string("x\0y.jpg", 7));
  // The name ends in g, so this would match if the terminator after a name counted as part of it.
  EXPECT_EQ(search(items, std::string("g\0", 2), kDefaults, 1, 10).total, 0u);
}

std::vector<Rec> numbered(int count) {
  std::vector<Rec> recs;
  // Times fall as the number rises, so newest first is also numeric order and row i holds img i.
  for (int i = 0; i < count; ++i) recs.push_back({"img" + std::to_string(i) + ".jpg", "d", double(1000 - i)});
  return recs;
}

TEST(SearchTest, PagesCutTheOrderedList) {
  auto items = snapshot_of(numbered(45));
  // Page 3 of 20 starts at row 40 and finds 5 of the 45 records. Pages or sizes below 1 give an
  // empty page. The extreme values check that the row arithmetic does not overflow: page 2 of
  // INT64_MAX rows would end at twice that number.
  struct Case {
    int64_t page, page_size;
    size_t size;
    const char* first;
  } cases[] = {
      {1, 20, 20, "img0.jpg"},
      {3, 20, 5, "img40.jpg"},
      {4, 20, 0, nullptr},
      {0, 20, 0, nullptr},
      {-1, 20, 0, nullptr},
      {INT64_MIN, 20, 0, nullptr},
      {1, 0, 0, nullptr},
      {1, -5, 0, nullptr},
      {INT64_MAX, 20, 0, nullptr},
      {2, INT64_MAX, 0, nullptr},
      {1, INT64_MAX, 45, "img0.jpg"},
  };
  // Every name holds img and scores the same, so listing and query must cut the same order.
  for (const char* q : {"", "img"}) {
    for (const auto& c : cases) {
      SearchResult r = search(items, q, kDefaults, c.page, c.page_size);
      std::string label =
          std::string("q=") + q + " page " + std::to_string(c.page) + "/" + std::to_string(c.page_size);
      EXPECT_EQ(r.total, 45u) << label;
      // Stops the test on a wrong size, so that the first record is not read from an empty page.
      ASSERT_EQ(r.page.size(), c.size) << label;
      if (c.first) {
        EXPECT_EQ(r.page[0]->filename(), c.first) << label;
      }
    }
  }
}

// The list is set even when it is empty, which differs from a filter left unset.
SearchFilters formats(std::vector<std::string> list) {
  SearchFilters f;
  f.fmt_list = std::move(list);
  return f;
}
// An empty side means no bound, while 0.0 is a real bound: a maximum of 0 keeps only empty files.
SearchFilters sizes(std::optional<double> min, std::optional<double> max) {
  SearchFilters f;
  f.size_min_mb = min;
  f.size_max_mb = max;
  return f;
}
SearchFilters times(std::optional<double> start, std::optional<double> end) {
  SearchFilters f;
  f.time_start = start;
  f.time_end = end;
  return f;
}

TEST(SearchTest, FilterBoundsAreInclusive) {
  const double mb = 1048576;
  // Sizes are 0, 1, 2 and 3 MB and times 100 to 400, so the bounds below fall exactly on a record.
  auto items = snapshot_of({
      {"a.jpg", "d", 100, 0},
      {"b.jpeg", "d", 200, int64_t(mb)},
      {"c.JPG", "d", 300, int64_t(2 * mb), "JPG"},
      {"d.png", "d", 400, int64_t(3 * mb)},
  });
  // The record's format is lower-cased but the listed ones are not: jpg finds both a.jpg and
  // c.JPG, while JPG finds neither. Listing jpg twice does not repeat a record.
  struct Case {
    const char* name;
    SearchFilters filters;
    Names expected;
  } cases[] = {
      {"nothing set", {}, {"d.png", "c.JPG", "b.jpeg", "a.jpg"}},
      {"empty format list", formats({}), {"d.png", "c.JPG", "b.jpeg", "a.jpg"}},
      {"jpg is not jpeg", formats({"jpg", "jpg"}), {"c.JPG", "a.jpg"}},
      {"formats as they stand", formats({"JPG", " png"}), {}},
      {"size max inclusive", sizes({}, 1.0), {"b.jpeg", "a.jpg"}},
      {"size max 0", sizes({}, 0.0), {"a.jpg"}},
      {"size min 0", sizes(0.0, {}), {"d.png", "c.JPG", "b.jpeg", "a.jpg"}},
      {"size min inclusive", sizes(2.0, {}), {"d.png", "c.JPG"}},
      {"time inclusive", times(200.0, 300.0), {"c.JPG", "b.jpeg"}},
      {"time start after end", times(301.0, 300.0), {}},
      {"time end only", times({}, 100.0), {"a.jpg"}},
  };
  for (const auto& c : cases) {
    SearchResult r = search(items, "", kDefaults, 1, 10, c.filters);
    EXPECT_EQ(filenames(r.page), c.expected) << c.name;
    EXPECT_EQ(r.total, c.expected.size()) << c.name;
  }
  EXPECT_EQ(search(items, "", kDefaults, 1, 10, std::nullopt).total, 4u);
}

struct RandomCase {
  std::string q;
  int64_t page, page_size;
  SearchFilters filters;
};

void expect_same_as_reference(const IndexSnapshot& items, const std::vector<RandomCase>& cases) {
  // Here the folder outweighs the file name, the reverse of the defaults above.
  const Weights weights{{"filename", 2}, {"dirname", 3}};
  for (const auto& c : cases) {
    std::string label = "q=" + c.q + " page " + std::to_string(c.page) + "/" + std::to_string(c.page_size);
    SearchResult got = search(items, c.q, weights, c.page, c.page_size, c.filters);
    // The reference reads the snapshot's own records, so both sides share one index order for
    // breaking ties.
    SearchResult want = record_search(items.records(), c.q, weights, c.page, c.page_size, c.filters);
    EXPECT_EQ(got.total, want.total) << label;
    EXPECT_TRUE(testing::same_records(got.page, want.page)) << label;
  }
}

// Six words over 6000 records give each query many hits with equal scores. Sizes stay below
// 3000000 bytes, so a minimum of 0.5 MB drops some records and keeps most.
std::vector<Rec> random_library(std::mt19937& rng, double (*time)(std::mt19937&)) {
  const char* words[] = {"cat", "Dog", "ΟΔΟΣ", "猫", "a b", "x"};
  auto word = [&] { return std::string(words[rng() % 6]); };
  std::vector<Rec> recs;
  for (int i = 0; i < 6000; ++i)
    recs.push_back({word() + word() + ".jpg", word(), time(rng), int64_t(rng() % 3000000)});
  return recs;
}

// Shallow pages use a heap of the best so far, deep ones a time histogram:
// both must equal the stable sort, ties included.
TEST(SearchTest, EqualsStableSortOnRandomLibraries) {
  std::mt19937 rng(7);
  SearchFilters size_filter = sizes(0.5, {});
  // The pages range from the first few rows to the whole library. The query ς relies on ΟΔΟΣ
  // lower-casing with a final sigma, and A B on the query being lower-cased too.
  std::vector<RandomCase> cases = {
      {"", 1, 20, {}},
      {"", 7, 20, {}},
      {"", 3, 2000, {}},
      {"", 2, 5000, size_filter},
      {"", 1, 6000, {}},
      {"cat", 1, 20, {}},
      {"cat", 40, 20, {}},
      {"ς", 2, 3000, {}},
      {"A B", 1, 7, size_filter},
      {"猫", 9, 100, {}},
      {"x", 2, 5000, {}},
      {"dog", 1, 6000, {}},
      {"x", 1, 4097, {}},
  };
  // Fifty times over 6000 records put about 120 on each, so page borders fall inside ties.
  auto few_times = [](std::mt19937& r) { return double(r() % 50); };
  // Mixes both zeros with negatives down to about -4.3e15 and positives up to about 1.6e9, a very
  // uneven spread for a histogram.
  auto spread_times = [](std::mt19937& r) {
    switch (r() % 4) {
      case 0:
        return r() % 2 ? 0.0 : -0.0;
      case 1:
        return -double(r()) * 1e6 - 0.25;
      default:
        return double(r()) * 0.37;
    }
  };
  expect_same_as_reference(snapshot_of(random_library(rng, few_times)), cases);
  expect_same_as_reference(snapshot_of(random_library(rng, spread_times)), cases);
  // The oldest and newest times are equal, so the range of times is zero and index order alone
  // breaks ties in score.
  auto same_time = [](std::mt19937&) { return 5.0; };
  expect_same_as_reference(snapshot_of(random_library(rng, same_time)), cases);
  // 0.0 and -0.0 compare equal though their bits differ, so they must tie and keep index order;
  // ordering by the bits would part them.
  auto signed_zeros = [](std::mt19937& r) { return r() % 2 ? 0.0 : -0.0; };
  expect_same_as_reference(snapshot_of(random_library(rng, signed_zeros)), cases);
}

}  // namespace
}  // namespace ql
