/*
 * Checks RecordTable, which keeps records under their absolute path in the order they were first
 * stored, and the snapshots taken from it. Tests change a table through put and erase, then read
 * it back through a snapshot, whose order, sizes and chunk pointers show what the change did.
 * Small cases pin down single rules, thousands of records exercise chunks and compaction, and a
 * seeded random run compares the table with a simple model.
 */
#include "index/record_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ql {
namespace {

// The name alone decides the key: "a" is stored under "/lib/a", so a second record of the same
// name replaces the first whatever its size.
FileMetaPtr rec(const std::string& name, int64_t size = 1) {
  FileMeta::Fields f;
  f.abs_path = "/lib/" + name;
  f.filename = name;
  f.dirname = "lib";
  f.rel_path = name;
  f.size = size;
  f.root_index = 0;
  return FileMeta::make(f);
}

std::vector<std::string> names(RecordTable& table) {
  std::vector<std::string> out;
  table.snapshot().for_each([&](const FileMetaPtr& r) { out.emplace_back(r->filename()); });
  return out;
}

TEST(RecordTable, ReplacingKeepsThePositionAndReAddingGoesToTheEnd) {
  RecordTable table;
  for (const char* n : {"a", "b", "c"}) table.put(rec(n));
  table.put(rec("a", 7));
  EXPECT_EQ(names(table), (std::vector<std::string>{"a", "b", "c"}));
  // The replaced record's byte no longer counts: 7 for the new "a" and 1 each for "b" and "c".
  EXPECT_EQ(table.total_bytes(), 9);
  EXPECT_TRUE(table.erase("/lib/b"));
  EXPECT_FALSE(table.erase("/lib/b"));
  table.put(rec("b"));
  EXPECT_EQ(names(table), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(table.size(), 3u);
}

TEST(RecordTable, KeepsOrderAndKeysThroughChunksAndCompaction) {
  RecordTable table;
  const int n = 5000;  // several chunks
  for (int i = 0; i < n; ++i) table.put(rec(std::to_string(i)));
  // Remove all but every third record: enough tombstones to compact.
  for (int i = 0; i < n; ++i) {
    if (i % 3 != 0) {
      ASSERT_TRUE(table.erase("/lib/" + std::to_string(i))) << i;
    }
  }
  for (int i = 0; i < n; i += 3) table.put(rec(std::to_string(i), 2));  // in place
  // "1" was erased above, so this is a new entry at the end and not a replacement in place.
  table.put(rec("1"));
  std::vector<std::string> expected;
  for (int i = 0; i < n; i += 3) expected.push_back(std::to_string(i));
  expected.push_back("1");
  EXPECT_EQ(names(table), expected);
  EXPECT_EQ(table.size(), expected.size());
  // Multiples of 3 below 5000 number 1667, at 2 bytes each, and "1" adds a single byte: 3335, or 2
  // * 1668 - 1.
  EXPECT_EQ(table.total_bytes(), 2 * int64_t(expected.size()) - 1);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(table.contains("/lib/" + std::to_string(i)), i % 3 == 0 || i == 1) << i;
}

TEST(RecordTable, SnapshotsAreUnaffectedByLaterChangesAndShareUnchangedChunks) {
  RecordTable table;
  for (int i = 0; i < 3000; ++i) table.put(rec(std::to_string(i)));
  IndexSnapshot before = table.snapshot();
  // The two changes touch only the last and the first record, which leaves a chunk between them
  // unchanged. This needs 3000 records to fill at least three chunks.
  table.put(rec("2999", 5));
  table.erase("/lib/0");
  IndexSnapshot after = table.snapshot();
  ASSERT_EQ(before.size(), 3000u);
  ASSERT_EQ(after.size(), 2999u);
  EXPECT_EQ(before.records().front()->filename(), "0");
  EXPECT_EQ(before.records().back()->size(), 1);
  EXPECT_EQ(after.records().back()->size(), 5);
  EXPECT_EQ(before.chunks()[1], after.chunks()[1]);  // untouched chunk: same object
  EXPECT_NE(before.chunks()[0], after.chunks()[0]);
}

TEST(RecordTable, ChunkNamesHoldTheLowerFormsOfEachRecord) {
  RecordTable table;
  table.put(rec("Cat.JPG"));
  IndexSnapshot snap = table.snapshot();
  const RecordChunk& chunk = *snap.chunks().front();
  EXPECT_EQ(chunk.lower_filename(0), "cat.jpg");
  EXPECT_EQ(chunk.lower_dirname(0), "lib");
}

// Random stores, replacements and removals against a list kept the plain way:
// keys in the order first stored, a replacement in place, a removal dropping it.
TEST(RecordTable, AgreesWithAPlainListThroughRandomChanges) {
  std::mt19937 rng(21);
  RecordTable table;
  struct Entry {
    std::string name;
    int64_t size;
    bool live;
  };
  // Removed entries stay here marked dead instead of being erased, so the indices in live_at
  // remain valid.
  std::vector<Entry> model;
  std::unordered_map<std::string, size_t> live_at;  // into model
  for (int step = 0; step < 30000; ++step) {
    // With 30000 steps over 4000 names, names recur often enough to be replaced, removed and
    // stored again.
    std::string name = std::to_string(rng() % 4000);
    auto it = live_at.find(name);
    if (rng() % 3 == 0) {
      EXPECT_EQ(table.erase("/lib/" + name), it != live_at.end()) << step;
      // The model entry is marked before live_at.erase, which invalidates the iterator it is
      // reached through.
      if (it != live_at.end()) model[it->second].live = false, live_at.erase(it);
    } else {
      int64_t size = 1 + int64_t(rng() % 100);
      table.put(rec(name, size));
      if (it != live_at.end()) {
        model[it->second].size = size;
      } else {
        // A name stored again after removal gets a new entry at the end, as the table must place
        // it; its dead entry stays behind.
        live_at[name] = model.size();
        model.push_back({name, size, true});
      }
    }
    // Compares at random, about once in 500 steps, so that snapshots fall between changes, and at
    // the last step in any case.
    if (rng() % 500 == 0 || step == 29999) {
      std::vector<std::pair<std::string, int64_t>> got, want;
      table.snapshot().for_each([&](const FileMetaPtr& r) { got.emplace_back(r->filename(), r->size()); });
      int64_t bytes = 0;
      for (const Entry& e : model)
        if (e.live) want.emplace_back(e.name, e.size), bytes += e.size;
      ASSERT_EQ(got, want) << step;
      EXPECT_EQ(table.total_bytes(), bytes) << step;
      EXPECT_EQ(table.size(), want.size()) << step;
    }
  }
  // Covers every name that could be drawn, so removed and never stored keys are checked as absent
  // too.
  for (int i = 0; i < 4000; ++i)
    EXPECT_EQ(table.contains("/lib/" + std::to_string(i)), live_at.contains(std::to_string(i))) << i;
}

}  // namespace
}  // namespace ql
