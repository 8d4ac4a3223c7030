#pragma once
// Worker threads for answers too slow for the network threads (decoding), fed
// from a bounded queue, at a lower priority than the threads that answer at once. A job that finds the queue
// full waits for room, in arrival order, until its submitter withdraws it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread_safety.h"

namespace ql::server {

class WorkPool {
 public:
  using Job = std::function<void()>;
  using Ticket = std::uint64_t;

  // Starts `threads` workers; throws std::system_error when one cannot be
  // started (the ones already started are stopped first).
  WorkPool(unsigned threads, std::size_t queue_limit);
  // Drops the jobs not yet started and waits for the running ones.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the job; nothing when it went into the queue, a ticket when the queue
  // was full and the job waits for room. A job must not throw.
  std::optional<Ticket> submit(Job job);
  // Takes back a job still waiting for room: true when it will never run, false
  // when it has reached the queue meanwhile (it runs).
  bool withdraw(Ticket ticket);
  // Jobs not yet started, those waiting for room included.
  std::size_t queued() const;

 private:
  void work();
  void stop();

  const std::size_t queue_limit_;
  mutable Mutex mutex_;
  std::condition_variable has_work_;
  std::deque<Job> queue_ GUARDED_BY(mutex_);          // at most queue_limit_
  std::map<Ticket, Job> waiting_ GUARDED_BY(mutex_);  // by arrival
  Ticket next_ticket_ GUARDED_BY(mutex_) = 1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace ql::server
