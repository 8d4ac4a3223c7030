// After any burst of changes has settled, the index holds exactly what a fresh
// scan of the same tree would hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "fake_inotify.h"
#include "watch_fixture.h"

namespace ql::watch::testing {
namespace {

namespace fs = std::filesystem;

// Enough operations to mix every kind many times over, few enough to stay quick.
constexpr int kOperations = 400;

// Changes a tree at random while it is being watched. The seed fixes the sequence of draws, but
// which path a draw picks also depends on the order in which the file system lists the entries.
class Burst {
 public:
  Burst(uint32_t seed, const std::string& root, const std::string& outside)
      : rng_(seed), root_(root), outside_(outside) {}

  void run(int operations) {
    for (int i = 0; i < operations; ++i) step();
  }

 private:
  void step() {
    // The tree is listed again before each step, because the step before may have moved or removed
    // the paths; the draws below therefore pick from what exists now.
    std::vector<std::string> dirs, files;
    list(root_, dirs, files);
    // Draws 0 to 8, so the default branch is the ninth operation, removing a directory. A step
    // that finds no file or subdirectory to work on does nothing but still counts as an operation.
    switch (pick(9)) {
      case 0:
        return write_file(new_name(any(dirs)), pick(64));
      case 1:
        return files.empty() ? void() : write_file(any(files), pick(64));
      case 2:
        // The new name draws its extension afresh, so a rename can also turn an indexed file into
        // one that is not, or the reverse.
        return files.empty() ? void() : rename(any(files), new_name(any(dirs)));
      case 3:
        return files.empty() ? void() : remove(any(files));
      case 4:
        return make_dir_with_files(new_dir_name(any(dirs)));
      case 5:
        return rename_dir(dirs);
      case 6:
        return dirs.size() < 2 ? void() : rename(subdir(dirs), new_dir_name(outside_));
      case 7:
        return move_in(any(dirs));
      default:
        return dirs.size() < 2 ? void() : remove(subdir(dirs));
    }
  }

  // The root is always the first directory in the list: subdir() relies on this to leave it out.
  // An error ends the walk, and the step works with what was found so far.
  static void list(const std::string& root, std::vector<std::string>& dirs, std::vector<std::string>& files) {
    dirs.push_back(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      (it->is_directory() ? dirs : files).push_back(it->path().string());
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // The list must not be empty, since pick(0) would wrap its upper bound round to the largest
  // size_t. Callers test the file list first; the directory list holds at least the root.
  const std::string& any(const std::vector<std::string>& items) { return items[pick(items.size())]; }
  // Needs at least two directories. With three, 1 + pick(2) gives index 1 or 2, never the root at
  // 0.
  std::string subdir(const std::vector<std::string>& dirs) { return dirs[1 + pick(dirs.size() - 1)]; }

  // Files and directories share one counter that only grows, so a new name never collides with an
  // earlier one of this burst; overwriting is left to the operation that does it on purpose.
  std::string new_name(const std::string& dir) {
    static const char* kExts[] = {".jpg", ".png", ".txt", ".JPG"};
    return dir + "/f" + std::to_string(counter_++) + kExts[pick(4)];
  }
  std::string new_dir_name(const std::string& dir) { return dir + "/d" + std::to_string(counter_++); }

  void make_dir_with_files(const std::string& dir) {
    fs::create_directory(dir);
    for (size_t n = pick(4); n > 0; --n) write_file(new_name(dir), pick(64));
  }

  void rename_dir(const std::vector<std::string>& dirs) {
    if (dirs.size() < 2) return;
    std::string from = subdir(dirs);
    std::string into = any(dirs);
    // The slash keeps siblings apart: d1 may not go into d1/d2, but may go into d10.
    if (into == from || into.starts_with(from + "/")) return;  // not into itself
    rename(from, new_dir_name(into));
  }

  // The directory is filled outside and arrives by a single rename, so its files and its
  // subdirectory are never created under the watched root; the watcher has to look inside to find
  // them.
  void move_in(const std::string& dir) {
    std::string staged = new_dir_name(outside_);
    make_dir_with_files(staged);
    make_dir_with_files(new_dir_name(staged));
    rename(staged, new_dir_name(dir));
  }

  // A rename that fails leaves the tree as it was, which is harmless here: the expected result is
  // read from the disk, not worked out from the operations.
  static void rename(const std::string& from, const std::string& to) {
    std::error_code ignored;
    fs::rename(from, to, ignored);
  }
  static void remove(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }

  std::mt19937 rng_;
  std::string root_;
  std::string outside_;
  int counter_ = 0;
};

// The order of the records depends on the history of changes, which a fresh scan does not have, so
// only the sorted paths can be compared.
std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Gives the expected result: a second indexer with the same configuration scans the tree once and
// has no watcher.
std::vector<std::string> fresh_scan(const AppConfig& config) {
  FileIndexer fresh(config);
  ::testing::internal::CaptureStdout();
  fresh.initial_scan();
  ::testing::internal::GetCapturedStdout();
  return sorted(indexed_paths(fresh));
}

enum class Variant { inotify, polling, inotify_losing_events };

struct Param {
  Variant variant;
  uint32_t seed;
};

const char* variant_name(Variant v) {
  return v == Variant::inotify ? "inotify" : v == Variant::polling ? "polling" : "inotify_losing_events";
}

WatcherFactory factory_for(Variant variant) {
  // Polling is refused in this variant, so an inotify watcher that could not start would fail the
  // test instead of being quietly replaced.
  if (variant == Variant::inotify_losing_events)
    return {[] {
              return std::make_unique<InotifyWatcher>(
                  [] { return std::make_unique<LossyInotify>(open_inotify(), 3); });
            },
            refuse};
  return only(variant == Variant::inotify ? Kind::inotify : Kind::polling);
}

class WatchConvergence : public ::testing::TestWithParam<Param> {};

TEST_P(WatchConvergence, IndexEqualsAFreshScanAfterABurst) {
  TempDir root, outside;
  write_file(root / "a.jpg");
  write_file(root / "s/b.png");
  AppConfig config = config_for({root.path()});
  FileIndexer indexer(config);
  Watchers watchers;
  ::testing::internal::CaptureStdout();
  indexer.initial_scan();
  watchers.start(indexer, factory_for(GetParam().variant));
  ::testing::internal::GetCapturedStdout();

  Burst(GetParam().seed, root.path(), outside.path()).run(kOperations);

  // The burst is over and the tree no longer changes, so one fresh scan is enough; only the
  // watched index may still be catching up.
  std::vector<std::string> expected = fresh_scan(config);
  EXPECT_TRUE(wait_until([&] { return sorted(indexed_paths(indexer)) == expected; }))
      << variant_name(GetParam().variant) << " seed " << GetParam().seed << ": expected\n"
      << ::testing::PrintToString(expected) << "\nindexed\n"
      << ::testing::PrintToString(sorted(indexed_paths(indexer)));
  // Ends the watchers while the indexer they call into still exists.
  watchers.stop();
}

std::vector<Param> params() {
  std::vector<Param> all;
  // Three variants with three seeds each make nine runs.
  for (Variant v : {Variant::inotify, Variant::polling, Variant::inotify_losing_events})
    for (uint32_t seed : {1u, 2u, 3u}) all.push_back({v, seed});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Bursts, WatchConvergence, ::testing::ValuesIn(params()), [](const auto& info) {
  return std::string(variant_name(info.param.variant)) + "_seed" + std::to_string(info.param.seed);
});

}  // namespace
}  // namespace ql::watch::testing
