#pragma once
// What a watcher reports and to whom, and the part every watcher shares: its own
// thread, a stop request that cuts waits short, and a bounded wait for the
// thread's end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_safety.h"

namespace ql::watch {

enum class EventKind { created, modified, moved, deleted };

struct FileEvent {
  EventKind kind = EventKind::created;
  bool is_directory = false;
  std::string src;   // absolute, as the watcher sees it
  std::string dest;  // moves only
};

// A file the handler's side already knows, as last recorded.
struct KnownFile {
  std::string path;
  int64_t size = 0;
  double modify_time = 0;  // seconds since the epoch
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Called on the watcher's own thread, one event at a time.
  virtual void dispatch(const FileEvent& event) = 0;
  // The files recorded under `dir`. A watcher that lost sight of a subtree (moved
  // out, events dropped by the kernel) asks for them to report the ones now gone.
  virtual std::vector<KnownFile> known_files(const std::string& dir) = 0;
};

class DirWatcher {
 public:
  virtual ~DirWatcher();
  DirWatcher() = default;
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Attaches the handler to the tree under `root`; throws when the tree cannot be watched.
  virtual void schedule(std::unique_ptr<EventHandler> handler, const std::string& root) = 0;
  // Starts the watcher's thread; throws when it cannot be started.
  void start();
  void stop() EXCLUDES(mutex_);
  // Waits for the thread to end; false when it did not end in time.
  bool join(std::chrono::milliseconds timeout) EXCLUDES(mutex_);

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
  bool sleep_for(std::chrono::milliseconds duration) EXCLUDES(mutex_);
  // Derived destructors call this first, so that run() never outlives its object.
  void shut_down();

  std::string root_;  // the scan directory, set by schedule()

 private:
  void body() EXCLUDES(mutex_);

  std::atomic<bool> stop_requested_{false};
  Mutex mutex_;
  std::condition_variable changed_;  // finished_ or a stop request, under mutex_
  bool finished_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace ql::watch
