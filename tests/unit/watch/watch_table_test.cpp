/*
 * Checks that the table keeps watch descriptors and paths paired in both directions while
 * directories are renamed, removed or watched again.
 */
#include "watch/watch_table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace ql::watch {
namespace {

WatchTable table_of(std::initializer_list<std::pair<int, std::string>> rows) {
  WatchTable table;
  for (const auto& [wd, path] : rows) table.set(wd, path);
  return table;
}

TEST(WatchTable, RenamedSubtreeKeepsItsWatchesUnderTheNewPath) {
  // /r/ab and /r/a-x begin with the same text as /r/a but are not below it. In byte order /r/a-x
  // even sorts between /r/a and /r/a/b, so a subtree is not one sorted run.
  WatchTable table = table_of({{1, "/r"}, {2, "/r/a"}, {3, "/r/a/b"}, {4, "/r/ab"}, {5, "/r/a-x"}});
  table.move_subtree("/r/a", "/r/z");
  struct Case {
    int wd;
    const char* path;
  } cases[] = {{1, "/r"}, {2, "/r/z"}, {3, "/r/z/b"}, {4, "/r/ab"}, {5, "/r/a-x"}};
  for (const Case& c : cases) {
    ASSERT_NE(table.path_of(c.wd), nullptr) << c.wd;
    EXPECT_EQ(*table.path_of(c.wd), c.path) << c.wd;
    EXPECT_EQ(table.wd_of(c.path), c.wd) << c.path;
  }
  EXPECT_FALSE(table.wd_of("/r/a"));
  EXPECT_FALSE(table.wd_of("/r/a/b"));
}

TEST(WatchTable, TakenSubtreeLeavesSiblingsWithSharedPrefix) {
  WatchTable table = table_of({{1, "/r"}, {2, "/r/a"}, {3, "/r/a/b"}, {4, "/r/ab"}});
  std::vector<int> taken = table.take_subtree("/r/a");
  // Sorted because the test does not rely on the order of the taken descriptors.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<int>{2, 3}));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.wd_of("/r/ab"), 4);
}

TEST(WatchTable, SettingAPathAgainReplacesTheOldWatch) {
  WatchTable table = table_of({{1, "/r/a"}});
  // The new descriptor takes over the path and the old one is forgotten.
  table.set(7, "/r/a");
  EXPECT_EQ(table.path_of(1), nullptr);
  EXPECT_EQ(table.wd_of("/r/a"), 7);
  table.set(7, "/r/b");  // same watch, directory renamed
  EXPECT_FALSE(table.wd_of("/r/a"));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace ql::watch
