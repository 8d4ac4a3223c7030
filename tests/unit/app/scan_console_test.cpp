/*
 * Checks the progress line of a scan and how it shares the console with ordinary output. A fake
 * terminal supplies the drawing function and the clock, so intervals pass only when a test moves
 * the time. The progress object looks at the clock once per full batch of entries, which is why
 * the tests count entries in multiples of kEntriesPerClockCheck. The later tests run a real scan
 * over a temporary tree and compare the raw bytes of the status line.
 */
#include "app/scan_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/file_indexer.h"
#include "platform/console.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A terminal that records every drawing, and a clock that moves only when told.
struct FakeTerminal {
  std::vector<std::string> drawn;  // "" for an erase
  Clock::time_point now{};
  int clock_reads = 0;
  int64_t images = 0;

  // Both callbacks capture this terminal by address, so it must outlive the returned object and
  // stay where it is.
  ScanProgress progress() {
    return ScanProgress([this](std::string_view text) { drawn.emplace_back(text); },
                        [this] {
                          ++clock_reads;
                          return now;
                        });
  }
};

void see_files(ScanProgress& progress, int64_t count) {
  for (int64_t i = 0; i < count; ++i) progress.file_seen();
}

TEST(ScanProgress, DrawsAtMostOncePerIntervalAndReadsTheClockOncePerBatch) {
  FakeTerminal terminal;
  ScanProgress progress = terminal.progress();
  progress.begin([&] { return terminal.images; });
  see_files(progress, kEntriesPerClockCheck * 4);
  EXPECT_TRUE(terminal.drawn.empty()) << "nothing in the first interval";
  // One read comes from begin() and one from each of the four full batches.
  EXPECT_EQ(terminal.clock_reads, 1 + 4);

  terminal.now += kProgressRedrawInterval;
  terminal.images = 7;
  // The directory is one entry of the batch, so 255 files fill it: 4 × 256 + 255 = 1279 files, and
  // 1279 / 0.25 s = 5116 per second.
  progress.directory_entered();
  see_files(progress, kEntriesPerClockCheck - 1);  // the batch completes here
  ASSERT_EQ(terminal.drawn.size(), 1u);
  // 5 × 256 files (less the directory) in a quarter of a second.
  EXPECT_EQ(terminal.drawn[0], "扫描中: 目录 1 / 文件 1279 / 已加入图片 7 / 每秒 5116 个文件");

  // Ten batches at a standing clock draw nothing, and neither does the batch 1 ms short of the
  // interval; the last millisecond makes the next batch draw.
  see_files(progress, kEntriesPerClockCheck * 10);
  terminal.now += kProgressRedrawInterval - milliseconds(1);
  see_files(progress, kEntriesPerClockCheck);
  EXPECT_EQ(terminal.drawn.size(), 1u) << "not again within the interval";
  terminal.now += milliseconds(1);
  see_files(progress, kEntriesPerClockCheck);
  EXPECT_EQ(terminal.drawn.size(), 2u);

  progress.finish();
  ASSERT_EQ(terminal.drawn.size(), 3u);
  EXPECT_EQ(terminal.drawn.back(), "") << "erased before the summary line";
}

TEST(ScanProgress, AShortScanDrawsNothingAndErasesNothing) {
  FakeTerminal terminal;
  ScanProgress progress = terminal.progress();
  progress.begin([&] { return terminal.images; });
  // One entry short of a batch: the clock is not consulted again, so even five seconds bring no
  // drawing, and finish() has nothing to erase.
  see_files(progress, kEntriesPerClockCheck - 1);
  terminal.now += std::chrono::seconds(5);
  progress.finish();
  EXPECT_TRUE(terminal.drawn.empty());
}

TEST(ScanProgress, DirectoriesAloneKeepTheLineMoving) {
  FakeTerminal terminal;
  ScanProgress progress = terminal.progress();
  progress.begin([&] { return terminal.images; });
  terminal.now += std::chrono::seconds(1);
  for (int64_t i = 0; i < kEntriesPerClockCheck; ++i) progress.directory_entered();
  ASSERT_EQ(terminal.drawn.size(), 1u);
  EXPECT_EQ(terminal.drawn[0], "扫描中: 目录 256 / 文件 0 / 已加入图片 0 / 每秒 0 个文件");
}

TEST(ScanProgress, TheInitialScanTicksItAndErasesItBeforeTheSummaryLine) {
  testing::TempDir tree;
  // The files spread over d0, d1 and d2, which with the root makes 4 directories. notes.txt is the
  // 301st file but no image, hence 300 images in the summary.
  for (int i = 0; i < 300; ++i) tree.file("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".jpg");
  tree.file("d0/notes.txt");
  AppConfig config;
  config.scan_dirs = {tree.path()};
  config.image_formats = {"jpg"};
  config.max_file_size_mb = 50;
  FileIndexer indexer(config);
  FakeTerminal terminal;
  // Every clock read is a second later, so each batch draws.
  ScanProgress progress(
      [&](std::string_view text) {
        terminal.drawn.emplace_back(text);
        // The index is read at the moment of drawing because the image count at the 256th entry
        // depends on the traversal order. The erase is left out, as it would overwrite that count
        // with the final one.
        if (!text.empty()) terminal.images = indexer.basic_stats().images_count;
      },
      [&] { return terminal.now += std::chrono::seconds(1); });
  ::testing::internal::CaptureStdout();
  scan_on_console(indexer, &progress);
  std::string summary = ::testing::internal::GetCapturedStdout();
  // 305 entries hold one full batch with 49 left over, so there is one drawing and then the erase.
  ASSERT_EQ(terminal.drawn.size(), 2u);
  // 4 directories and 301 files; the 256th entry draws.
  EXPECT_EQ(terminal.drawn[0].rfind("扫描中: 目录 ", 0), 0u) << terminal.drawn[0];
  EXPECT_NE(terminal.drawn[0].find(" / 已加入图片 " + std::to_string(terminal.images) + " / "),
            std::string::npos)
      << terminal.drawn[0];
  EXPECT_EQ(terminal.drawn[1], "");
  EXPECT_EQ(summary.rfind("已加入搜索的图片数量: 300 / 扫描文件总数: 301 / ", 0), 0u) << summary;
}

TEST(StatusLine, AConsoleLineErasesItFirst) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  status_line("working");
  console_line("a line");
  status_line("working more");
  status_line("");
  status_line("");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "a line\n");
  // Status text goes to stderr and lines to stdout. The four sequences are draw, erase before the
  // line, draw, erase; the second empty status writes nothing because no text is showing.
  EXPECT_EQ(err, "\rworking\x1b[K\r\x1b[K\rworking more\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace ql
