#pragma once
// Threads that take parts of large searches, so that one search on an idle
// server runs on every processor the process may use. The thread that asks
// runs parts itself too and never waits for a part no one has begun: under load,
// when the helpers are busy with other searches, a search simply runs its parts
// in turn, as it would without them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/thread_safety.h"

namespace ql {

class SearchWorkers {
 public:
  // Starts `helpers` threads (none: every part runs on the asking thread).
  explicit SearchWorkers(unsigned helpers);
  // Stops and joins the helpers; run() must have returned on every thread.
  ~SearchWorkers() = default;
  SearchWorkers(const SearchWorkers&) = delete;
  SearchWorkers& operator=(const SearchWorkers&) = delete;

  // Threads that may run parts of one search at once: the asking one and the helpers.
  unsigned width() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // Calls part(i) once for each i in [0, parts), on this thread and on helpers
  // that are free meanwhile, and returns when every call has returned. When a
  // call throws, the first exception is thrown here once all have ended.
  void run(size_t parts, const std::function<void(size_t)>& part) EXCLUDES(mutex_);

 private:
  struct Job {
    const std::function<void(size_t)>* part;
    size_t parts;
    size_t next = 0;      // the next part to begin
    size_t finished = 0;  // parts that have returned
    std::exception_ptr failure;
  };

  void serve(const std::stop_token& stop) EXCLUDES(mutex_);
  // Runs parts of `job` until none is left to begin; returns holding the lock.
  void take_parts(Job& job, WaitableLock& lock) REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable_any has_job_;  // a job was queued; waits also end at a stop request
  std::condition_variable job_done_;
  std::deque<Job*> jobs_ GUARDED_BY(mutex_);  // with parts not yet begun
  std::vector<std::jthread> threads_;         // last: stopped and joined before the rest ends
};

// Runs fn(i) for i in [0, parts): through `workers` when there are any, else in turn.
template <typename F>
void run_parts(SearchWorkers* workers, size_t parts, const F& fn) {
  if (workers == nullptr || parts < 2 || workers->width() < 2) {
    for (size_t i = 0; i < parts; ++i) fn(i);
    return;
  }
  workers->run(parts, std::function<void(size_t)>(std::cref(fn)));
}

}  // namespace ql
