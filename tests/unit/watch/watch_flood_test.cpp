// A flood of new files: far more events than the kernel queues, so events are
// lost and the watcher must rescan; readers of the index keep being answered.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "watch_fixture.h"

namespace ql::watch::testing {
namespace {

constexpr int kFloodFiles = 100'000;
constexpr int kFloodDirs = 50;  // 2,000 files a directory
// Creating and indexing a hundred thousand files takes seconds; this bounds it.
constexpr std::chrono::seconds kFloodLimit{180};

TEST(WatchFlood, HundredThousandNewFilesAreAllIndexedWhileReadersAreServed) {
  TempDir root;
  AppConfig config = config_for({root.path()});
  FileIndexer indexer(config);
  Watchers watchers;
  ::testing::internal::CaptureStdout();
  indexer.initial_scan();
  watchers.start(indexer, only(Kind::inotify));
  ::testing::internal::GetCapturedStdout();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      indexer.snapshot();
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int d = 0; d < kFloodDirs; ++d)
    for (int f = 0; f < kFloodFiles / kFloodDirs; ++f)
      write_file(root / std::string("d").append(std::to_string(d)).append("/f").append(std::to_string(f)).append(".jpg"), 1);
  int reads_while_writing = reads;
  bool settled = wait_until([&] { return indexer.basic_stats().images_count == kFloodFiles; }, kFloodLimit);
  done = true;
  reader.join();
  EXPECT_TRUE(settled) << indexer.basic_stats().images_count << " of " << kFloodFiles << " indexed";
  EXPECT_GT(reads_while_writing, 0);
  watchers.stop();
}

}  // namespace
}  // namespace ql::watch::testing
