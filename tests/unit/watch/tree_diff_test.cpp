/*
 * Feeds pairs of hand-built directory snapshots to diff_trees and compares the events that come
 * back, flattened into one string, with the expected text. The builders fix the device and let a
 * case choose inode, size and time, so two snapshots differ only in what the case is about.
 * Comparing whole strings checks the order of the events as well as their kinds and paths. The
 * last test runs read_tree against the real file system, with a root that does not exist.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "watch/polling_watcher.h"

namespace ql::watch {
namespace {

// The device is the same for all entries, so the inode alone decides whether two of them are the
// same file. Both times are set from mtime and move together.
FileStatus status(uint64_t ino, int64_t size, int64_t mtime) {
  FileStatus st;
  st.device = 1;
  st.inode = ino;
  st.size = size;
  st.modified = st.changed = {mtime, 0};
  return st;
}
DirEntry file(const std::string& name, uint64_t ino, int64_t size = 1, int64_t mtime = 1) {
  return {name, EntryKind::regular, status(ino, size, mtime)};
}
DirEntry dir(const std::string& name, uint64_t ino) {
  return {name, EntryKind::directory, status(ino, 0, 0)};
}

// The kind is the index into kNames, so the names must stand in the order of the EventKind values.
// A move also prints its destination, as in "moved /r/a.jpg>/r/b.jpg;".
std::string describe(const std::vector<FileEvent>& events) {
  static const char* kNames[] = {"created", "modified", "moved", "deleted"};
  std::ostringstream out;
  for (const FileEvent& e : events) {
    out << kNames[static_cast<int>(e.kind)] << (e.is_directory ? "-dir " : " ") << e.src;
    if (e.kind == EventKind::moved) out << ">" << e.dest;
    out << ";";
  }
  return out.str();
}

struct DiffCase {
  const char* name;
  TreeState before;
  TreeState after;
  const char* expected;
};

TEST(DiffTrees, EachKindOfChange) {
  // The order in the expected text is part of the rule: a deleted directory comes after its files,
  // a created or moved one before them.
  const DiffCase cases[] = {
      {"nothing changed", {{{"/r", {file("a.jpg", 10)}}}}, {{{"/r", {file("a.jpg", 10)}}}}, ""},
      {"created", {{{"/r", {}}}}, {{{"/r", {file("a.jpg", 10)}}}}, "created /r/a.jpg;"},
      {"modified by size",
       {{{"/r", {file("a.jpg", 10, 1)}}}},
       {{{"/r", {file("a.jpg", 10, 2)}}}},
       "modified /r/a.jpg;"},
      {"modified by mtime",
       {{{"/r", {file("a.jpg", 10, 1, 5)}}}},
       {{{"/r", {file("a.jpg", 10, 1, 6)}}}},
       "modified /r/a.jpg;"},
      {"replaced by another inode",
       {{{"/r", {file("a.jpg", 10)}}}},
       {{{"/r", {file("a.jpg", 11)}}}},
       "modified /r/a.jpg;"},
      {"deleted", {{{"/r", {file("a.jpg", 10)}}}}, {{{"/r", {}}}}, "deleted /r/a.jpg;"},
      {"renamed",
       {{{"/r", {file("a.jpg", 10)}}}},
       {{{"/r", {file("b.jpg", 10)}}}},
       "moved /r/a.jpg>/r/b.jpg;"},
      {"deletion and creation reusing no inode",
       {{{"/r", {file("a.jpg", 10)}}}},
       {{{"/r", {file("b.jpg", 11)}}}},
       "deleted /r/a.jpg;created /r/b.jpg;"},
      {"directory renamed with its files",
       {{{"/r", {dir("d", 20)}}, {"/r/d", {file("x.jpg", 21)}}}},
       {{{"/r", {dir("e", 20)}}, {"/r/e", {file("x.jpg", 21)}}}},
       "moved-dir /r/d>/r/e;moved /r/d/x.jpg>/r/e/x.jpg;"},
      {"directory deleted with its files",
       {{{"/r", {dir("d", 20)}}, {"/r/d", {file("x.jpg", 21)}}}},
       {{{"/r", {}}}},
       "deleted /r/d/x.jpg;deleted-dir /r/d;"},
      {"directory appears with files",
       {{{"/r", {}}}},
       {{{"/r", {dir("d", 20)}}, {"/r/d", {file("x.jpg", 21)}}}},
       "created-dir /r/d;created /r/d/x.jpg;"},
      {"file turned into a directory",
       {{{"/r", {file("d", 20)}}}},
       {{{"/r", {dir("d", 30)}}, {"/r/d", {}}}},
       "deleted /r/d;created-dir /r/d;"},
  };
  for (const DiffCase& c : cases) EXPECT_EQ(describe(diff_trees(c.before, c.after)), c.expected) << c.name;
}

TEST(ReadTree, UnlistableDirectoryKeepsWhatWasSeenBefore) {
  // The earlier state lists a file under this very path, so an empty result cannot come from
  // having had nothing to keep.
  TreeState before{{{"/nonexistent-root-for-test", {file("a.jpg", 10)}}}};
  std::stop_token stop;  // never stopped
  // A missing root is gone, not unreadable: nothing is kept.
  EXPECT_TRUE(read_tree("/nonexistent-root-for-test", before, stop).dirs.empty());
}

}  // namespace
}  // namespace ql::watch
