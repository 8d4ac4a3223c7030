// Degraded modes: no native watcher, the watch limit reached at start or later,
// and a polling watcher that cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fake_inotify.h"
#include "watch_fixture.h"

namespace ql::watch::testing {
namespace {

namespace fs = std::filesystem;

// The budget is the number of watches granted before further ones are refused. The short poll
// interval keeps the tests quick once the watcher has turned to polling.
std::unique_ptr<DirWatcher> inotify_with_budget(int budget) {
  return std::make_unique<InotifyWatcher>(
      [budget] { return std::make_unique<BudgetInotify>(open_inotify(), budget); }, kTestPollInterval);
}

std::unique_ptr<DirWatcher> polling() { return std::make_unique<PollingWatcher>(kTestPollInterval); }

// The lines of standard error that name the setting raising the watch limit.
size_t watch_limit_notices(const std::string& standard_error) {
  size_t count = 0;
  std::istringstream lines(standard_error);
  // Counts lines, not occurrences, so a notice that names the setting twice on one line still
  // counts as one.
  for (std::string line; std::getline(lines, line);)
    if (line.find("fs.inotify.max_user_watches") != std::string::npos) ++count;
  return count;
}

class WatchFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notice is given once per process, so without this reset a test that ran earlier could
    // use it up and later counts would be 0.
    TEST_reset_watch_limit_notice();
    write_file(root / "a.jpg");
    write_file(root / "sub/b.jpg");
  }
  // The watchers call into the indexer: they end before it does.
  void TearDown() override { watchers_.stop(); }
  // Scans and starts watching; returns what starting the watchers printed.
  std::string start(const WatcherFactory& factory, const std::vector<std::string>& dirs = {}) {
    config_ = config_for(dirs.empty() ? std::vector<std::string>{root.path()} : dirs);
    indexer_ = std::make_unique<FileIndexer>(config_);
    ::testing::internal::CaptureStdout();
    indexer_->initial_scan();
    // Ends the first capture, so that the second holds only what starting the watchers prints and
    // the tests can compare it exactly.
    std::string scan_line = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    // GoogleTest allows one capture of standard output at a time. If the start throws, the capture
    // has to be ended here, or the next one would abort the test program.
    try {
      watchers_.start(*indexer_, factory);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
  bool indexes(const std::string& path) {
    return wait_until([&] {
      auto paths = indexed_paths(*indexer_);
      return std::find(paths.begin(), paths.end(), path) != paths.end();
    });
  }

  TempDir root;
  AppConfig config_;
  std::unique_ptr<FileIndexer> indexer_;
  Watchers watchers_;  // after the indexer: destroyed before it
};

TEST_F(WatchFallback, NoNativeWatcherFallsBackToPollingSilently) {
  WatcherFactory factory{[]() -> std::unique_ptr<DirWatcher> { throw std::runtime_error("no inotify"); },
                         polling};
  // The exact comparison shows that the fallback adds nothing to the usual line.
  EXPECT_EQ(start(factory), "目录监听已启动\n");
  ASSERT_EQ(watchers_.all().size(), 1u);
  // The type of the running watcher is the proof of the fallback, as the output looks the same
  // with either one.
  EXPECT_NE(dynamic_cast<PollingWatcher*>(watchers_.all()[0].get()), nullptr);
  write_file(root / "sub/c.jpg");
  EXPECT_TRUE(indexes(root / "sub/c.jpg"));
}

TEST_F(WatchFallback, WatchLimitReachedAtStartFallsBackToPolling) {
  // Two directories, one watch: the second is refused with ENOSPC.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start({[] { return inotify_with_budget(1); }, polling}), "目录监听已启动\n");
  std::string notices = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(watch_limit_notices(notices), 1u) << notices;
  ASSERT_EQ(watchers_.all().size(), 1u);
  EXPECT_NE(dynamic_cast<PollingWatcher*>(watchers_.all()[0].get()), nullptr);
  // Written after the start, so only the poller can bring it into the index.
  write_file(root / "sub/c.jpg");
  EXPECT_TRUE(indexes(root / "sub/c.jpg"));
}

TEST_F(WatchFallback, WatchLimitReachedLaterTurnsTheWatcherIntoAPoller) {
  ::testing::internal::CaptureStderr();
  // The budget of 2 covers the root and sub, so the start succeeds without a notice. Since the
  // factory refuses polling, the later change has to happen inside the same watcher object.
  start({[] { return inotify_with_budget(2); }, refuse});
  std::string before = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(watch_limit_notices(before), 0u) << before;
  auto* watcher = dynamic_cast<InotifyWatcher*>(watchers_.all().at(0).get());
  ASSERT_NE(watcher, nullptr);
  ::testing::internal::CaptureStderr();
  write_file(root / "new/deep/c.jpg");  // two more directories than the budget allows
  EXPECT_TRUE(indexes(root / "new/deep/c.jpg"));
  // The file may show up in the index before the watcher reports that it polls, so this is waited
  // for too, and the notice is read only afterwards.
  EXPECT_TRUE(wait_until([&] { return watcher->polling(); }));
  std::string after = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(watch_limit_notices(after), 1u) << after;
  // A deletion and a new file after the switch show that the poller follows both kinds of change,
  // not just the files it found when it took over.
  fs::remove(root / "a.jpg");
  write_file(root / "sub/d.jpg");
  EXPECT_TRUE(wait_until([&] {
    auto paths = indexed_paths(*indexer_);
    std::sort(paths.begin(), paths.end());
    return paths == std::vector<std::string>{root / "new/deep/c.jpg", root / "sub/b.jpg", root / "sub/d.jpg"};
  }));
}

TEST_F(WatchFallback, WatchLimitIsNoticedOncePerProcess) {
  TempDir other;
  write_file(other / "sub/e.jpg");
  ::testing::internal::CaptureStderr();
  // Each scan directory has a subdirectory, so each watcher needs two watches and gets one. Both
  // fall back to polling, yet a single notice is expected.
  start({[] { return inotify_with_budget(1); }, polling}, {root.path(), other.path()});
  std::string notices = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(watch_limit_notices(notices), 1u) << notices;
  ASSERT_EQ(watchers_.all().size(), 2u);
  for (const auto& watcher : watchers_.all())
    EXPECT_NE(dynamic_cast<PollingWatcher*>(watcher.get()), nullptr);
}

TEST_F(WatchFallback, ScanDirectoryRemovedTurnsTheWatcherIntoAPoller) {
  TempDir other;
  write_file(other / "keep.jpg");
  // Polling is refused by this factory, so the poller that later finds back.jpg can only be the
  // inotify watcher itself in its other mode.
  start(only(Kind::inotify), {root.path(), other.path()});
  ::testing::internal::CaptureStderr();
  fs::remove_all(root.path());
  // The records of the removed directory must go while those of the other scan directory stay.
  EXPECT_TRUE(
      wait_until([&] { return indexed_paths(*indexer_) == std::vector<std::string>{other / "keep.jpg"}; }));
  std::string notices = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(notices, "") << "not for want of watches: nothing to raise";
  // The call creates the missing parent directory again before it writes the file.
  write_file(root / "back.jpg");  // the directory comes back: the poller sees it
  EXPECT_TRUE(indexes(root / "back.jpg"));
}

TEST_F(WatchFallback, PollingThatCannotStartEndsStartWatchWithItsFailure) {
  TempDir second;
  // This path is never created, so neither kind of watcher can start on it. It stands second in
  // the list, to show what happens to the directories before and after it.
  std::string missing = second / "gone";
  WatcherFactory factory{[] { return std::make_unique<InotifyWatcher>(); }, polling};
  config_ = config_for({root.path(), missing, second.path()});
  indexer_ = std::make_unique<FileIndexer>(config_);
  ::testing::internal::CaptureStdout();
  try {
    watchers_.start(*indexer_, factory);
    ADD_FAILURE() << "starting the watchers did not fail";
  } catch (const std::exception& e) {
    // The message has to name the directory that failed, since several are configured.
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  // No line saying that watching has started may appear when the start has failed. No scan was run
  // here, so nothing else could have printed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The watcher of the first directory keeps running; the third gets none.
  ASSERT_EQ(watchers_.all().size(), 1u);
  write_file(root / "c.jpg");
  EXPECT_TRUE(indexes(root / "c.jpg"));
}

TEST_F(WatchFallback, UnreadableDirectoryKeepsItsRecordsAndTheRestIsFollowed) {
  for (Kind kind : {Kind::inotify, Kind::polling}) {
    // The watchers of the previous round were stopped at its end, so nothing calls into the old
    // indexer any more when it is destroyed. In the first round there is none yet.
    indexer_.reset();
    start(only(kind));
    // Closed only after the scan, so sub/b.jpg already has a record that could be lost.
    fs::permissions(root / "sub", fs::perms::none);
    // A change beside the closed directory: once it is indexed, the watcher has been at work since
    // the permissions changed, and the check on sub/b.jpg means something.
    write_file(root / "c.jpg");
    EXPECT_TRUE(indexes(root / "c.jpg")) << kind_name(kind);
    EXPECT_TRUE(indexes(root / "sub/b.jpg")) << kind_name(kind);
    // Opened again so that the scan of the next round can read sub.
    fs::permissions(root / "sub", fs::perms::owner_all);
    // Removed so that the scan of the next round does not find it; otherwise the check there would
    // pass without any help from the watcher.
    fs::remove(root / "c.jpg");
    watchers_.stop();
  }
}

}  // namespace
}  // namespace ql::watch::testing
