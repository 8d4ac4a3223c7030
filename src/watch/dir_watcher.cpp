#include "watch/dir_watcher.h"

#include <exception>

#include "platform/console.h"

namespace ql::watch {
namespace {

// A failure that repeats at once (no memory, say) is not retried in a tight loop.
constexpr std::chrono::milliseconds kRetryPause{1000};

}  // namespace

DirWatcher::~DirWatcher() { shut_down(); }

void DirWatcher::start() {
  thread_ = std::thread([this] { body(); });
}

// A failure costs one pass, never the process: it is logged, and the tree is
// read again before watching goes on.
void DirWatcher::body() {
  bool failed = false;
  while (!stopping()) {
    try {
      if (failed) recover();
      run();
      break;
    } catch (...) {
      notice_line("目录监听出错: " + root_ + " -> " + describe_current_exception());
      failed = true;
      if (!sleep_for(kRetryPause)) break;
    }
  }
  MutexLock lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void DirWatcher::stop() {
  {
    MutexLock lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
  interrupt();
}

bool DirWatcher::join(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  {
    WaitableLock lock(mutex_);
    if (!changed_.wait_for(lock.native(), timeout, [this]() REQUIRES(mutex_) { return finished_; }))
      return false;
  }
  thread_.join();
  return true;
}

bool DirWatcher::sleep_for(std::chrono::milliseconds duration) {
  WaitableLock lock(mutex_);
  return !changed_.wait_for(lock.native(), duration, [this] { return stop_requested_.load(); });
}

void DirWatcher::shut_down() {
  if (!thread_.joinable()) return;
  stop();
  thread_.join();
}

}  // namespace ql::watch
