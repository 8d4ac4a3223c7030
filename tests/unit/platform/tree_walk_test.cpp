// The walk with listing threads must visit what the walk without them visits, in
// the same order: a random tree with links to files and directories, broken
// links, pipes, empty and unreadable directories, checked against a plain
// recursive listing; and what it does when the tree changes under it.
#include "platform/tree_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using ql::testing::TempDir;

struct Visit {
  std::string dir;
  std::vector<std::string> files;  // name, kind, and for files with a status, their size
  bool operator==(const Visit&) const = default;
};

std::string describe(const DirEntry& e) {
  std::string text = e.name + " kind " + std::to_string(int(e.kind));
  if (e.has_status) text += " size " + std::to_string(e.status.size);
  return text;
}

bool wants_status(std::string_view name) { return name.ends_with(".jpg"); }

// The walk with `threads` listing threads. Every directory is also prepared on
// the thread that listed it, which describes its files there; the visitor
// checks that it got that work back, and with `visit_files` off it sees the
// files only through it.
std::vector<Visit> walk(const std::string& root, unsigned threads, bool with_status, bool files = true,
                        bool visit_files = true) {
  WalkOptions options;
  options.threads = threads;
  options.files = files;
  options.visit_files = visit_files;
  if (with_status) options.status_for = wants_status;
  std::atomic<size_t> prepared{0};
  options.prepare = [&](WalkedDir& dir) {
    Visit v{dir.path, {}};
    for (const DirEntry& e : dir.files) v.files.push_back(describe(e));
    dir.prepared = v;
    ++prepared;
  };
  std::vector<Visit> visits;
  walk_top_down(root, options, [&](WalkedDir& dir) {
    Visit v{dir.path, {}};
    for (const DirEntry& e : dir.files) v.files.push_back(describe(e));
    const Visit& ahead = std::any_cast<const Visit&>(dir.prepared);
    EXPECT_EQ(v, (visit_files ? ahead : Visit{dir.path, {}}));
    visits.push_back(ahead);
    return true;
  });
  EXPECT_EQ(prepared, visits.size());
  return visits;
}

// Files first, then each real subdirectory whole, all in listing order.
void reference_walk(const std::string& dir, bool with_status, std::vector<Visit>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  Visit v{dir, {}};
  std::vector<std::string> subdirs;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    bool link = entry.is_symlink();
    bool dir_target = entry.is_directory(ec);
    if (dir_target && !link) {
      subdirs.push_back(entry.path().string());
      continue;
    }
    if (dir_target) continue;
    DirEntry e;
    e.name = name;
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
        ASSERT_EQ(::mkfifo(tree.path(rel + ".jpg").c_str(), 0600), 0);
        break;
      default:
        tree.file(rel + (rng() % 3 ? ".jpg" : ".txt"), rng() % 100);
        if (rng() % 4 == 0) tree.link(tree.path(rel + ".jpg"), rel + "-link.jpg");
    }
  }
  for (int i = 0; i < 5; ++i)  // unreadable for anyone but root
    ::chmod(tree.path(dirs[1 + rng() % (dirs.size() - 1)]).c_str(), 0);
}

TEST(Walk, ListingThreadsKeepTheOrderOfTheSequentialWalk) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    TempDir tree;
    random_tree(tree, rng);
    for (bool with_status : {false, true}) {
      std::vector<Visit> want;
      reference_walk(tree.path(), with_status, want);
      ASSERT_GT(want.size(), 20u);
      for (unsigned threads : {0u, 1u, 2u, 4u, 16u}) {
        EXPECT_EQ(walk(tree.path(), threads, with_status), want)
            << "round " << round << ", " << threads << " threads, status " << with_status;
        // The listing's entries, reused from directory to directory, say the same.
        EXPECT_EQ(walk(tree.path(), threads, with_status, true, false), want)
            << "round " << round << ", " << threads << " threads, status " << with_status << ", not visited";
      }
    }
    // Without files, the same directories in the same order, leaves included.
    std::vector<Visit> dirs_only;
    reference_walk(tree.path(), false, dirs_only);
    for (Visit& v : dirs_only) v.files.clear();
    for (unsigned threads : {0u, 2u, 16u})
      EXPECT_EQ(walk(tree.path(), threads, false, false), dirs_only) << "round " << round << ", " << threads;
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
  walk_top_down(tree.path(), options, [&](WalkedDir&) { return ++visits < 3; });
  EXPECT_EQ(visits, 3u);
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

std::vector<std::string> visited_dirs(const std::string& root, WalkOptions options) {
  std::vector<std::string> dirs;
  walk_top_down(root, options, [&](WalkedDir& dir) {
    dirs.push_back(dir.path);
    return true;
  });
  return dirs;
}

TEST(Walk, AFileGoneBeforeItsStatusKeepsItsPlaceWithoutOne) {
  for (unsigned threads : {0u, 2u, 16u}) {
    TempDir tree;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) tree.file(name, 3);
    WalkOptions options;
    options.threads = threads;
    // Called between the listing and the status: the moment to take the file away.
    options.status_for = [&](std::string_view name) {
      if (name == "b.jpg") ::unlink(tree.path("b.jpg").c_str());
      return true;
    };
    std::vector<std::string> files;
    walk_top_down(tree.path(), options, [&](WalkedDir& dir) {
      for (const DirEntry& e : dir.files) files.push_back(describe(e));
      return true;
    });
    std::sort(files.begin(), files.end());
    std::vector<std::string> want{"a.jpg kind 0 size 3", "b.jpg kind 0", "c.jpg kind 0 size 3"};
    EXPECT_EQ(files, want) << threads << " threads";
  }
}

TEST(Walk, ADirectoryGoneBeforeItIsOpenedIsSkipped) {
  for (unsigned threads : {0u, 2u, 16u}) {
    TempDir tree;
    tree.file("a/x.jpg");
    tree.file("gone/y.jpg");
    tree.file("z/w.jpg");
    WalkOptions options;
    options.threads = threads;
    // The root's listing is done; its subdirectories are not opened yet.
    options.prepare = [&](WalkedDir& dir) {
      if (dir.path != tree.path()) return;
      std::filesystem::remove_all(tree.path("gone"));
      tree.file("gone");  // and a file in its place, which a walk must not open as a directory
    };
    std::vector<std::string> dirs = visited_dirs(tree.path(), options);
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{tree.path(), tree.path("a"), tree.path("z")})) << threads;
  }
}

// A chain of directories deeper than PATH_MAX, made and removed relative to each
// other's descriptors as no path-taking call could.
class DeepChain {
 public:
  DeepChain(const std::string& root, size_t levels, const std::string& name) : name_(name) {
    fds_.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    for (size_t i = 0; i < levels; ++i) {
      ::mkdirat(fds_.back(), name.c_str(), 0700);
      ::close(::openat(fds_.back(), "f.jpg", O_CREAT | O_WRONLY, 0600));
      fds_.push_back(::openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
  }
  ~DeepChain() {
    for (size_t i = fds_.size() - 1; i > 0; --i) {
      ::close(fds_[i]);
      ::unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
      ::unlinkat(fds_[i - 1], "f.jpg", 0);
    }
    ::close(fds_[0]);
  }

 private:
  std::string name_;
  std::vector<int> fds_;
};

// Opened by path, as the walk once did, such a directory fails with ENAMETOOLONG
// and is skipped silently; the walk still stops there: the watchers and the file
// answers reach files only by path.
TEST(Walk, DirectoriesWhosePathsExceedPathMaxAreSkipped) {
  TempDir tree;
  const std::string name(200, 'd');
  DeepChain chain(tree.path(), 2 * PATH_MAX / name.size(), name);
  for (unsigned threads : {0u, 2u}) {
    WalkOptions options;
    options.threads = threads;
    std::vector<std::string> dirs = visited_dirs(tree.path(), options);
    ASSERT_FALSE(dirs.empty());
    EXPECT_LT(dirs.back().size(), size_t(PATH_MAX));
    EXPECT_GE(dirs.back().size() + 1 + name.size(), size_t(PATH_MAX));
    EXPECT_EQ(dirs.size(), 1 + (dirs.back().size() - tree.path().size()) / (name.size() + 1)) << threads;
  }
}

}  // namespace
}  // namespace ql
