/*
 * Connects the initial scan to the console. The indexer reports to an observer, which forwards
 * directories and files to an optional progress object; that object counts them and redraws one
 * line at a limited rate. A scan runs between begin and finish, so that the line is gone before
 * the summary is printed.
 */
#include "app/scan_console.h"

#include <utility>

#include "platform/console.h"
#include "util/text.h"

namespace ql {
namespace {

constexpr double kBytesPerMb = 1024.0 * 1024.0;

// The scan's observer: ticks the progress line, if any, and prints the pause line
// at the moment the scan stops.
class ConsoleScanObserver : public ScanObserver {
 public:
  // The pointer is not owned and may be null, in which case only the pause line is printed.
  explicit ConsoleScanObserver(ScanProgress* progress) : progress_(progress) {}
  void directory_entered() override {
    if (progress_) progress_->directory_entered();
  }
  void file_seen() override {
    if (progress_) progress_->file_seen();
  }
  void paused_for_memory() override { console_line("内存占用超过阈值，扫描已暂停"); }

 private:
  ScanProgress* progress_;
};

}  // namespace

ScanProgress::ScanProgress(Draw draw, Clock clock) : draw_(std::move(draw)), clock_(std::move(clock)) {}

void ScanProgress::begin(ImageCount images) {
  images_ = std::move(images);
  started_ = clock_();
  next_draw_ = started_ + kProgressRedrawInterval;
}

void ScanProgress::tick() {
  auto now = clock_();
  // Reached once per 256 entries, yet still draws only when the redraw interval has passed.
  if (now < next_draw_) return;
  next_draw_ = now + kProgressRedrawInterval;
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  // Whole files per second since begin: 5120 files in 2000 ms give 2560. The test avoids dividing
  // by zero when less than a millisecond has passed.
  int64_t per_second = elapsed_ms > 0 ? files_ * 1000 / elapsed_ms : 0;
  int64_t images = images_ ? images_() : 0;
  draw_("扫描中: 目录 " + std::to_string(directories_) + " / 文件 " + std::to_string(files_) +
        " / 已加入图片 " + std::to_string(images) + " / 每秒 " + std::to_string(per_second) + " 个文件");
  drawn_ = true;
}

void ScanProgress::finish() {
  // A scan too short to have drawn anything sends no erase either.
  if (drawn_) draw_("");
  drawn_ = false;
}

std::unique_ptr<ScanProgress> terminal_scan_progress() {
  if (!notices_on_terminal()) return nullptr;
  return std::make_unique<ScanProgress>(status_line);
}

ScanTotals scan_on_console(FileIndexer& indexer, ScanProgress* progress) {
  // The callback holds a reference to the indexer, so the progress object must not draw after the
  // indexer is gone.
  if (progress) progress->begin([&indexer] { return indexer.basic_stats().images_count; });
  ConsoleScanObserver observer(progress);
  ScanTotals totals = indexer.initial_scan(&observer);
  if (progress) progress->finish();
  console_line("已加入搜索的图片数量: " + std::to_string(totals.images_count) +
               " / 扫描文件总数: " + std::to_string(totals.files_seen) +
               " / 总数据量大小: " + fixed_decimals(static_cast<double>(totals.total_size) / kBytesPerMb, 2) +
               " MB / 进程内存占用: " + fixed_decimals(totals.process_memory_mb, 2) + " MB");
  return totals;
}

IndexFailure index_failure_lines() {
  return [](IndexChange change, const std::string& path, std::string_view reason) {
    const char* what = change == IndexChange::upsert ? "索引更新失败: " : "索引删除失败: ";
    console_line(what + path + " -> " + std::string(reason));
  };
}

}  // namespace ql
