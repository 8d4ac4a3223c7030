// A failure inside a watcher's thread costs one pass: it is logged on standard
// error, the directory is read again, and watching goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fake_inotify.h"
#include "watch_fixture.h"

namespace ql::watch::testing {
namespace {

// Looks for this one path and ignores the rest of the index, so it can be used while other changes
// are still arriving.
bool indexes(FileIndexer& indexer, const std::string& path) {
  return wait_until([&] {
    auto paths = indexed_paths(indexer);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  });
}

TEST(WatchFailure, TheInotifyWatcherLogsTheFailureAndRescansItsDirectory) {
  TempDir root;
  write_file(root / "a.jpg");
  // Atomic because the test sets it while the watcher is running. It is declared before the
  // watchers, which reach it by reference and so must end first.
  std::atomic<bool> armed{false};
  AppConfig config = config_for({root.path()});
  FileIndexer indexer(config);
  Watchers watchers;
  WatcherFactory factory{[&] {
                           return std::make_unique<InotifyWatcher>(
                               [&] { return std::make_unique<ThrowingInotify>(open_inotify(), armed); });
                         },
                         refuse};
  ::testing::internal::CaptureStdout();
  indexer.initial_scan();
  watchers.start(indexer, factory);
  ::testing::internal::GetCapturedStdout();

  ::testing::internal::CaptureStderr();
  // Set only after the watchers have started, so that the failure strikes during watching and not
  // at the start.
  armed = true;
  write_file(root / "sub/b.jpg");  // its events are lost with the failure
  EXPECT_TRUE(indexes(indexer, root / "sub/b.jpg"));
  write_file(root / "sub/c.jpg");  // the new directory is watched after the rescan
  EXPECT_TRUE(indexes(indexer, root / "sub/c.jpg"));
  // Stopping first means that the watcher writes nothing more to standard error when the captured
  // text is read.
  watchers.stop();
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("目录监听出错: " + root.path() + " -> injected failure"),
      std::string::npos);
}

// Throws at the first event, records the rest.
class FlakyHandler : public EventHandler {
 public:
  // Kept outside the handler, which the test hands over to the watcher, so that the test can still
  // read the paths. The mutex is needed because the test reads while the watcher dispatches.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> paths;
  };
  explicit FlakyHandler(Seen& seen) : seen_(seen) {}
  void dispatch(const FileEvent& event) override {
    if (!failed_) {
      // Set before the throw, so the next dispatch records its event instead of failing again.
      failed_ = true;
      throw std::runtime_error("injected failure");
    }
    std::lock_guard<std::mutex> lock(seen_.mutex);
    seen_.paths.push_back(event.src);
  }
  std::vector<KnownFile> known_files(const std::string&) override { return {}; }

 private:
  Seen& seen_;
  bool failed_ = false;
};

TEST(WatchFailure, ThePollingWatcherLogsTheFailureAndReportsTheChangeAgain) {
  TempDir root;
  // Declared before the watcher, because the handler given to it holds a reference to this object.
  FlakyHandler::Seen seen;
  PollingWatcher watcher(kTestPollInterval);
  watcher.schedule(std::make_unique<FlakyHandler>(seen), root.path());
  ::testing::internal::CaptureStderr();
  watcher.start();
  write_file(root / "a.jpg");
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // Exactly one entry: the event lost to the exception is reported a second time, and that
    // report is not repeated by later polls.
    return seen.paths == std::vector<std::string>{root / "a.jpg"};
  }));
  watcher.stop();
  EXPECT_TRUE(watcher.join(kSettleLimit));
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("目录监听出错: " + root.path() + " -> injected failure"),
      std::string::npos);
}

}  // namespace
}  // namespace ql::watch::testing
