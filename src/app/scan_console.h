#pragma once
// What the console shows of the index: the initial scan's progress line on a
// terminal, its summary line, and the lines of files the index could not update.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "index/file_indexer.h"

namespace ql {

// The progress line of a long initial scan: directories and files seen so far,
// images admitted and files per second, redrawn in place a few times a second
// and erased before the summary line.
// Often enough to look alive, seldom enough that drawing costs the scan nothing.
constexpr std::chrono::milliseconds kProgressRedrawInterval{250};
// Reading the clock costs more than handling a skipped file; once per this many
// entries keeps it out of the per-file cost.
constexpr int64_t kEntriesPerClockCheck = 256;

class ScanProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Draws the line over the previous one; empty text erases it.
  using Draw = std::function<void(std::string_view)>;
  // The number of images admitted so far; asked only when a line is drawn.
  using ImageCount = std::function<int64_t()>;

  explicit ScanProgress(Draw draw, Clock clock = std::chrono::steady_clock::now);

  // Starts the rate's clock; nothing is drawn in the first redraw interval.
  void begin(ImageCount images);
  void directory_entered() {
    ++directories_;
    if (++entries_ % kEntriesPerClockCheck == 0) tick();
  }
  void file_seen() {
    ++files_;
    if (++entries_ % kEntriesPerClockCheck == 0) tick();
  }
  // Erases the line, if one was drawn.
  void finish();

 private:
  void tick();

  Draw draw_;
  Clock clock_;
  ImageCount images_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point next_draw_;
  int64_t directories_ = 0;
  int64_t files_ = 0;
  int64_t entries_ = 0;
  bool drawn_ = false;
};

// A progress line on standard error when it is a terminal; nothing otherwise,
// so that logs and pipes get the console lines alone.
std::unique_ptr<ScanProgress> terminal_scan_progress();

// Runs the initial scan, ticking `progress` when given, and prints the pause
// line (at the memory limit) and the summary line.
ScanTotals scan_on_console(FileIndexer& indexer, ScanProgress* progress = nullptr);

// The console lines of files the index could not update or drop.
IndexFailure index_failure_lines();

}  // namespace ql
