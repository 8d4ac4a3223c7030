#pragma once
// The part every watcher shares: its own thread, a stop request that cuts waits
// short, and a bounded wait for the thread's end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "index/watcher.h"
#include "watch/event_handler.h"

namespace ql::watch {

class DirWatcher : public Watcher {
 public:
  ~DirWatcher() override;

  // Attaches the handler to the tree under `root`; throws when the tree cannot be watched.
  virtual void schedule(std::unique_ptr<EventHandler> handler, const std::string& root) = 0;
  // Starts the watcher's thread; throws when it cannot be started.
  void start();
  void stop() override;
  bool join(std::chrono::milliseconds timeout) override;

 protected:
  // The thread's body; returns once stopping() is true. May be called again after it threw.
  virtual void run() = 0;
  // Brings the index level with the tree again after run() threw.
  virtual void recover() {}
  // Cuts short a wait that run() makes outside sleep_for().
  virtual void interrupt() {}
  bool stopping() const { return stop_requested_.load(); }
  const std::atomic<bool>& stop_flag() const { return stop_requested_; }
  // Sleeps up to `duration`; false when a stop was requested.
  bool sleep_for(std::chrono::milliseconds duration);
  // Derived destructors call this first, so that run() never outlives its object.
  void shut_down();

  std::string root_;  // the scan directory, set by schedule()

 private:
  void body();

  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace ql::watch
