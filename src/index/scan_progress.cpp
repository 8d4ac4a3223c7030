/*
 * Draws a scan's progress line at limited intervals; begin must run before tick, since it sets the
 * start time and first deadline.
 */
#include "index/scan_progress.h"

#include <string>

#include "platform/console.h"

namespace ql {

ScanProgress::ScanProgress(Draw draw, Clock clock) : draw_(std::move(draw)), clock_(std::move(clock)) {}

void ScanProgress::begin(ImageCount images) {
  images_ = std::move(images);
  started_ = clock_();
  // A scan shorter than one interval draws nothing.
  next_draw_ = started_ + kProgressRedrawInterval;
}

void ScanProgress::tick() {
  auto now = clock_();
  if (now < next_draw_) return;
  next_draw_ = now + kProgressRedrawInterval;
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  // 1500 files in 500 ms give 3000 per second; the check avoids dividing by zero.
  int64_t per_second = elapsed_ms > 0 ? files_ * 1000 / elapsed_ms : 0;
  int64_t images = images_ ? images_() : 0;
  draw_("扫描中: 目录 " + std::to_string(directories_) + " / 文件 " + std::to_string(files_) +
        " / 已加入图片 " + std::to_string(images) + " / 每秒 " + std::to_string(per_second) + " 个文件");
  drawn_ = true;
}

void ScanProgress::finish() {
  // Calls draw_ only if tick has drawn since the last finish.
  if (drawn_) draw_("");
  drawn_ = false;
}

std::unique_ptr<ScanProgress> terminal_scan_progress() {
  // Callers must expect null when notices do not go to a terminal.
  if (!notices_on_terminal()) return nullptr;
  return std::make_unique<ScanProgress>(status_line);
}

}  // namespace ql
