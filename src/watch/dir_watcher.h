#pragma once
// What a watcher reports and to whom, and the part every watcher shares: its own
// thread, a stop request that cuts waits short, and a bounded wait for the
// thread's end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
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

// The thread of one watcher. The watcher holds it as its last member: members
// end in the reverse order of their declaration, so ending it (a stop request
// and a join, by std::jthread) comes before the end of anything the thread reads.
class WatchThread {
 public:
  WatchThread() = default;
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Runs body(token) on a new thread; `interrupt` is called on the stopping
  // thread when a stop is requested, to cut short a wait the body makes other
  // than sleep_for().
  void start(std::function<void(std::stop_token)> body, std::function<void()> interrupt) EXCLUDES(mutex_);
  void request_stop() { thread_.request_stop(); }
  // Waits for the thread to end; false when it did not end in time.
  bool join(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
  // Sleeps up to `duration`; false when a stop was requested.
  bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;  // finished_, or a stop request; under mutex_
  bool finished_ GUARDED_BY(mutex_) = false;
  std::jthread thread_;  // last: joined before the members above end
};

class DirWatcher {
 public:
  virtual ~DirWatcher() = default;
  DirWatcher() = default;
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Attaches the handler to the tree under `root`; throws when the tree cannot be watched.
  void schedule(std::unique_ptr<EventHandler> handler, const std::string& root);
  // Starts the watcher's thread; throws when it cannot be started.
  void start();
  void stop();
  // Waits for the thread to end; false when it did not end in time.
  bool join(std::chrono::milliseconds timeout);

 protected:
  // schedule()'s own part, with root() set.
  virtual void watch(std::unique_ptr<EventHandler> handler) = 0;
  // The thread's body; returns once stopping() is true. May be called again after it threw.
  virtual void run() = 0;
  // Brings the index level with the tree again after run() threw.
  virtual void recover() {}
  // Cuts short a wait that run() makes outside sleep_for().
  virtual void interrupt() {}
  // The watcher's thread, which it holds as its last member.
  virtual WatchThread& thread() = 0;

  const std::string& root() const { return root_; }
  bool stopping() const { return stop_.stop_requested(); }
  // For the long readings of a tree, which stop early once a stop is requested.
  const std::stop_token& stop_token() const { return stop_; }
  // Sleeps up to `duration`; false when a stop was requested.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  void body(std::stop_token stop);

  std::string root_;  // the scan directory, set by schedule()
  // The thread's stop token, set by the thread before run(); until then one that never stops.
  std::stop_token stop_;
};

}  // namespace ql::watch
