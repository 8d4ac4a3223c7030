#include "watch/dir_watcher.h"

namespace ql::watch {

DirWatcher::~DirWatcher() { shut_down(); }

void DirWatcher::start() {
  thread_ = std::thread([this] { body(); });
}

void DirWatcher::body() {
  run();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void DirWatcher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
  interrupt();
}

bool DirWatcher::join(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return finished_; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

bool DirWatcher::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stop_requested_.load(); });
}

void DirWatcher::shut_down() {
  if (!thread_.joinable()) return;
  stop();
  thread_.join();
}

}  // namespace ql::watch
