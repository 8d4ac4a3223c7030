// How the index follows a scan directory, for each kind of watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "watch_fixture.h"

namespace ql::watch::testing {
namespace {

namespace fs = std::filesystem;

class WatchBehaviour : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    write_file(root / "a.jpg");
    write_file(root / "sub/b.png");
    write_file(root / "notes.txt");
  }
  // The watchers call into the indexer: they end before it does.
  void TearDown() override { watchers_.stop(); }

  // Scans, then starts the watcher under test.
  FileIndexer& start(int64_t max_file_size_mb = 50) {
    // The order matters: the configuration is complete before the indexer is built from it, and
    // the scan ends before the watchers start, so what a test does afterwards can reach the index
    // only through the watcher.
    config_ = config_for({root.path()}, max_file_size_mb);
    indexer_ = std::make_unique<FileIndexer>(config_);
    ::testing::internal::CaptureStdout();
    indexer_->initial_scan();
    watchers_.start(*indexer_, only(GetParam()));
    ::testing::internal::GetCapturedStdout();
    return *indexer_;
  }

  // The order of the paths counts, which lets a test tell a record kept in place from one appended
  // at the end. Gives false once kSettleLimit has passed without a match.
  bool settles_to(const std::vector<std::string>& expected) {
    return wait_until([&] { return indexed_paths(*indexer_) == expected; });
  }

  FileIndexer& indexer() { return *indexer_; }
  Watchers& watchers() { return watchers_; }

  TempDir root;
  TempDir outside;

 private:
  AppConfig config_;
  std::unique_ptr<FileIndexer> indexer_;
  Watchers watchers_;  // after the indexer: destroyed before it
};

TEST_P(WatchBehaviour, NewFileInSubfolderGoesToTheEnd) {
  start();
  // The folder sub/deeper does not exist yet: write_file creates it, so the watcher has to pick up
  // a new directory and the file in it.
  write_file(root / "sub/deeper/c.gif");
  EXPECT_TRUE(settles_to({root / "a.jpg", root / "sub/b.png", root / "sub/deeper/c.gif"}))
      << kind_name(GetParam());
}

TEST_P(WatchBehaviour, OverwriteRefreshesTheRecordInPlace) {
  FileIndexer& indexer = start();
  write_file(root / "a.jpg", 1234);
  EXPECT_TRUE(wait_until([&] {
    auto records = indexer.snapshot().records();
    // The count is tested first, so records[0] is read only when there is a record. Position 0
    // shows that the record was not moved to the end.
    return records.size() == 2 && records[0]->abs_path() == root / "a.jpg" && records[0]->size() == 1234;
  })) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, RenameMovesTheRecordToTheEnd) {
  start();
  fs::rename(root / "a.jpg", root / "sub/a2.jpg");
  EXPECT_TRUE(settles_to({root / "sub/b.png", root / "sub/a2.jpg"})) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, RenameToANameNotAdmittedDropsTheRecord) {
  start();
  // The new name ends in .bak, so the watcher sees a move whose destination has no place in the
  // index, and only the removal remains.
  fs::rename(root / "a.jpg", root / "a.jpg.bak");
  EXPECT_TRUE(settles_to({root / "sub/b.png"})) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, DeleteDropsTheRecordAndAnUnindexedFileChangesNothing) {
  start();
  fs::remove(root / "notes.txt");
  fs::remove(root / "a.jpg");
  EXPECT_TRUE(settles_to({root / "sub/b.png"})) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, FileGrowingPastTheLimitLosesItsRecord) {
  start(1);
  // The limit is 1 MB, or 1048576 bytes; one byte more is the smallest size that exceeds it.
  write_file(root / "a.jpg", 1048576 + 1);
  EXPECT_TRUE(settles_to({root / "sub/b.png"})) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, DirectoryCreatedWithFilesInside) {
  start();
  fs::create_directories(root / "new/inner");
  write_file(root / "new/x.jpg");
  write_file(root / "new/inner/y.jpg");
  EXPECT_TRUE(wait_until([&] {
    auto paths = indexed_paths(indexer());
    // The two new files may be indexed in either order, depending on how the watcher comes across
    // the new directories, so the paths are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    return paths == std::vector<std::string>{root / "a.jpg", root / "new/inner/y.jpg", root / "new/x.jpg",
                                             root / "sub/b.png"};
  })) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, DirectoryMovedInHasItsFilesAdmitted) {
  write_file(outside / "album/p.jpg");
  write_file(outside / "album/deep/q.jpg");
  start();
  // A rename does not copy between file systems, so both temporary directories have to be on the
  // same one.
  fs::rename(outside / "album", root / "album");
  write_file(root / "album/deep/r.jpg");  // written after the move: must be seen too
  // Five is the two files from SetUp plus p.jpg, q.jpg and r.jpg. Their order is left open, so
  // each one is then looked up by name.
  EXPECT_TRUE(wait_until([&] { return indexed_paths(indexer()).size() == 5; })) << kind_name(GetParam());
  auto paths = indexed_paths(indexer());
  for (const char* rel : {"album/p.jpg", "album/deep/q.jpg", "album/deep/r.jpg"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), root / rel), paths.end())
        << rel << " " << kind_name(GetParam());
}

TEST_P(WatchBehaviour, DirectoryRenamedWithinTheTreeMovesItsFiles) {
  start();
  fs::rename(root / "sub", root / "renamed");
  // Waiting here makes sure the rename has been handled before the next file is written under the
  // new name.
  EXPECT_TRUE(settles_to({root / "a.jpg", root / "renamed/b.png"})) << kind_name(GetParam());
  write_file(root / "renamed/c.jpg");  // the watch follows the directory under its new name
  EXPECT_TRUE(settles_to({root / "a.jpg", root / "renamed/b.png", root / "renamed/c.jpg"}))
      << kind_name(GetParam());
}

TEST_P(WatchBehaviour, DirectoryMovedOutOrDeletedDropsItsFiles) {
  write_file(root / "other/c.jpg");
  start();
  // Two ways for a directory to vanish in one test: sub lives on elsewhere, while other is really
  // deleted.
  fs::rename(root / "sub", outside / "sub");
  fs::remove_all(root / "other");
  EXPECT_TRUE(settles_to({root / "a.jpg"})) << kind_name(GetParam());
  write_file(outside / "sub/late.jpg");  // no longer watched
  // This file gives the last wait a change to look for; the exact list then matches only if
  // late.jpg has stayed out.
  write_file(root / "d.jpg");
  EXPECT_TRUE(settles_to({root / "a.jpg", root / "d.jpg"})) << kind_name(GetParam());
}

TEST_P(WatchBehaviour, StopWatchEndsTheWatchers) {
  FileIndexer& indexer = start();
  ASSERT_EQ(watchers().all().size(), 1u);
  watchers().stop();
  EXPECT_TRUE(watchers().all().empty());
  write_file(root / "after-stop.jpg");
  // That nothing happens cannot be waited for, so the test sleeps for three poll intervals, 150
  // ms, in which a poller still running would have had time to find the file.
  std::this_thread::sleep_for(3 * kTestPollInterval);
  EXPECT_EQ(indexed_paths(indexer).size(), 2u) << kind_name(GetParam());
}

// The kind becomes the suffix of the test name, so a failure shows which watcher it belongs to.
INSTANTIATE_TEST_SUITE_P(Watchers, WatchBehaviour, ::testing::Values(Kind::inotify, Kind::polling),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

}  // namespace
}  // namespace ql::watch::testing
