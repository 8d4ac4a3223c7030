/*
 * Runs a watcher's loop on its own thread and carries stop requests, bounded joins and
 * interruptible sleeps to it. schedule() comes before start(), since it records the root and lets
 * the derived class set up its watch. The thread then calls run() until it returns normally,
 * pausing after an exception and calling recover() before the next try.
 */
#include "watch/dir_watcher.h"

#include <exception>

#include "platform/console.h"

namespace ql::watch {
namespace {

// A failure that repeats at once (no memory, say) is not retried in a tight loop.
constexpr std::chrono::milliseconds kRetryPause{1000};

}  // namespace

void WatchThread::start(std::function<void(std::stop_token)> body, std::function<void()> interrupt) {
  {
    MutexLock lock(mutex_);
    finished_ = false;
  }
  thread_ =
      std::jthread([this, body = std::move(body), interrupt = std::move(interrupt)](std::stop_token stop) {
        {
          // The inner scope ends the callback's registration, waiting for a call in progress on
          // another thread, before finished_ is announced.
          std::stop_callback wake(stop, interrupt);
          body(stop);
        }
        MutexLock lock(mutex_);
        finished_ = true;
        changed_.notify_all();
      });
}

bool WatchThread::join(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  {
    WaitableLock lock(mutex_);
    // std::jthread's join has no timeout, so the flag is awaited first; the real join then waits
    // only for the thread's last steps.
    if (!changed_.wait_for(lock.native(), timeout, [this]() REQUIRES(mutex_) { return finished_; }))
      return false;
  }
  thread_.join();
  return true;
}

bool WatchThread::sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
  WaitableLock lock(mutex_);
  // The predicate is always false, so a notification cannot end the sleep early; only the elapsed
  // time or a stop request does.
  changed_.wait_for(lock.native(), stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void DirWatcher::schedule(std::unique_ptr<EventHandler> handler, const std::string& root) {
  root_ = root;
  watch(std::move(handler));
}

void DirWatcher::start() {
  thread().start([this](std::stop_token stop) { body(std::move(stop)); }, [this] { interrupt(); });
}

// A failure costs one pass, never the process: it is logged, and the tree is
// read again before watching goes on.
void DirWatcher::body(std::stop_token stop) {
  stop_ = std::move(stop);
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
}

void DirWatcher::stop() { thread().request_stop(); }

bool DirWatcher::join(std::chrono::milliseconds timeout) { return thread().join(timeout); }

bool DirWatcher::sleep_for(std::chrono::milliseconds duration) { return thread().sleep_for(stop_, duration); }

}  // namespace ql::watch
