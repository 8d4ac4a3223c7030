// The walk with listing threads must visit what the walk without them visits, in
// the same order: a random tree with links to files and directories, broken
// links, pipes, empty and unreadable directories, checked against a plain
// recursive listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using ql::testing::TempDir;

// Builds random trees and compares two records of them: the visits reported by walk_top_down and
// those gathered by a plain recursion over std::filesystem. Both sides turn entries into text with
// the same function, so a difference in order, kind or size shows up as unequal strings. A last
// test checks that the visitor can stop the walk early.
struct Visit {
  std::string dir;
  std::vector<std::string> files;  // name, kind, and for files with a status, their size
  bool operator==(const Visit&) const = default;
};

// The size is written only with a status, so a status missing on one side makes the texts differ.
std::string describe(const DirEntry& e) {
  std::string text = e.name + " kind " + std::to_string(int(e.kind));
  if (e.has_status) text += " size " + std::to_string(e.status.size);
  return text;
}

bool wants_status(std::string_view name) { return name.ends_with(".jpg"); }

// Entries are turned into strings inside the callback, so the result does not depend on them after
// it returns.
std::vector<Visit> walk(const std::string& root, unsigned threads, bool with_status) {
  WalkOptions options;
  options.threads = threads;
  if (with_status) options.status_for = wants_status;
  std::vector<Visit> visits;
  walk_top_down(root, options, [&](const std::string& dir, const std::vector<DirEntry>& files) {
    Visit v{dir, {}};
    for (const DirEntry& e : files) v.files.push_back(describe(e));
    visits.push_back(std::move(v));
    return true;
  });
  return visits;
}

// Files first, then each real subdirectory whole, all in listing order.
void reference_walk(const std::string& dir, bool with_status, std::vector<Visit>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unreadable directory leaves no visit at all, not an empty one.
  if (ec) return;
  Visit v{dir, {}};
  std::vector<std::string> subdirs;
  // The iterator's order is unspecified and is kept unsorted: the comparison relies on an
  // unchanged directory listing the same way twice.
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    bool link = entry.is_symlink();
    bool dir_target = entry.is_directory(ec);
    if (dir_target && !link) {
      subdirs.push_back(entry.path().string());
      continue;
    }
    // Links to directories are neither recorded nor entered; random_tree may link to an ancestor,
    // and following that would loop.
    if (dir_target) continue;
    DirEntry e;
    e.name = name;
    // The link test comes first because is_regular_file follows links. Working and broken file
    // links are both file_link, and a pipe is other even when named .jpg.
    e.kind = link ? EntryKind::file_link : entry.is_regular_file() ? EntryKind::regular : EntryKind::other;
    if (with_status && e.kind == EntryKind::regular && wants_status(name)) {
      e.has_status = true;
      e.status.size = int64_t(entry.file_size());
    }
    v.files.push_back(describe(e));
  }
  out.push_back(std::move(v));
  for (const std::string& sub : subdirs) reference_walk(sub, with_status, out);
}

void random_tree(const TempDir& tree, std::mt19937& rng) {
  // The empty string is the root. It stays at index 0, and the chmod loop below picks from index 1
  // up, so the root stays readable.
  std::vector<std::string> dirs{""};
  for (int i = 0; i < 400; ++i) {
    std::string parent = dirs[rng() % dirs.size()];
    std::string rel = (parent.empty() ? "" : parent + "/") + "n" + std::to_string(i);
    switch (rng() % 10) {
      case 0:
      case 1:
        tree.make_dir(rel);
        dirs.push_back(rel);
        break;
      case 2:
        tree.link(tree.path(dirs[rng() % dirs.size()]), rel + ".jpg");  // to a directory
        break;
      case 3:
        tree.link(tree.path(rel + "-missing"), rel + ".jpg");  // broken
        break;
      case 4:
        // ASSERT_EQ returns from the enclosing function, which therefore has to return void.
        ASSERT_EQ(::mkfifo(tree.path(rel + ".jpg").c_str(), 0600), 0);
        break;
      // Cases 5 to 9 land here, so about half the entries are files.
      default:
        tree.file(rel + (rng() % 3 ? ".jpg" : ".txt"), rng() % 100);
        // If the file was named .txt, this link has no target and is one more broken link.
        if (rng() % 4 == 0) tree.link(tree.path(rel + ".jpg"), rel + "-link.jpg");
    }
  }
  for (int i = 0; i < 5; ++i)  // unreadable for anyone but root
    ::chmod(tree.path(dirs[1 + rng() % (dirs.size() - 1)]).c_str(), 0);
}

TEST(Walk, ListingThreadsKeepTheOrderOfTheSequentialWalk) {
  // The fixed seed repeats the same choices on each run, while the generator carries on between
  // rounds, so the rounds get different trees.
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    TempDir tree;
    random_tree(tree, rng);
    for (bool with_status : {false, true}) {
      std::vector<Visit> want;
      reference_walk(tree.path(), with_status, want);
      // Guards against a comparison of almost nothing, as when an unreadable directory hides much
      // of the tree.
      ASSERT_GT(want.size(), 20u);
      for (unsigned threads : {0u, 1u, 2u, 4u}) {
        EXPECT_EQ(walk(tree.path(), threads, with_status), want)
            << "round " << round << ", " << threads << " threads, status " << with_status;
      }
    }
    // Let the tree's removal enter every directory.
    for (const auto& entry :
         fs::recursive_directory_iterator(tree.path(), fs::directory_options::skip_permission_denied))
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0700);
  }
}

TEST(Walk, EndsWhenTheVisitorSaysSoWithThreadsRunningAhead) {
  TempDir tree;
  for (int i = 0; i < 200; ++i) tree.file(std::string("d").append(std::to_string(i)).append("/a.jpg"));
  size_t visits = 0;
  WalkOptions options;
  options.threads = 2;
  // The visitor returns true for visits 1 and 2 and false for 3. With 201 directories to visit,
  // root included, a count of exactly 3 shows that no call follows the false.
  walk_top_down(tree.path(), options,
                [&](const std::string&, const std::vector<DirEntry>&) { return ++visits < 3; });
  EXPECT_EQ(visits, 3u);
}

}  // namespace
}  // namespace ql
