#pragma once
// The pool server's count of open connections under a cap, and the order in
// which idle ones give way: at the cap, the connection that has waited longest
// for a request (a new one that has sent nothing whole yet, or a keep-alive one
// between requests) is asked to close, so silent clients cannot lock out a real one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>

#include "platform/thread_safety.h"

namespace ql::server {

class ConnectionSlots {
 public:
  using Callback = std::function<void()>;
  using WaitId = std::uint64_t;
  // Asks a connection to close if it is still in the wait given.
  using Evict = std::function<void(WaitId wait)>;

 private:
  struct Place {
    explicit Place(Evict evict) : evict(std::move(evict)) {}
    const Evict evict;
    std::atomic<WaitId> waiting{0};  // the wait it is in; 0 while it is being answered
  };

 public:
  // A connection's place among the open ones, from opened() to closed().
  using Ticket = std::list<Place>::iterator;

  // `batch`: how many idle connections give way at once when room is needed.
  ConnectionSlots(std::size_t cap, std::size_t batch) : cap_(cap), batch_(batch) {}

  // Only the one accepting thread opens connections: room seen here stays.
  bool has_room() const EXCLUDES(mutex_);
  // For a connection that is waiting to be accepted: true when there is room;
  // otherwise asks the longest-waiting connections (up to the batch) to close and
  // calls `retry` (once, on the thread that frees it) as soon as a slot may have come free.
  bool make_room(Callback retry) EXCLUDES(mutex_);
  // `evict` is called at most once per wait, never under the lock.
  Ticket opened(Evict evict) EXCLUDES(mutex_);
  void closed(Ticket ticket) EXCLUDES(mutex_);

  // The connection waits for a request from now on, and may be asked to give way.
  // Takes no lock: it runs for every request.
  WaitId begin_waiting(Ticket ticket);
  // Its request has arrived: it can no longer be asked to close.
  void end_waiting(Ticket ticket) { ticket->waiting.store(0); }

  std::size_t open() const EXCLUDES(mutex_);
  std::size_t cap() const { return cap_; }

 private:
  // Runs the retry callback, if one waits, once the lock is dropped.
  void deliver_retry() EXCLUDES(mutex_);
  Callback take_retry() REQUIRES(mutex_);

  const std::size_t cap_;
  const std::size_t batch_;
  std::atomic<WaitId> next_wait_{1};  // waits in the order they began
  std::atomic<bool> retry_pending_{false};
  mutable Mutex mutex_;
  std::list<Place> places_ GUARDED_BY(mutex_);  // one per open connection
  Callback retry_ GUARDED_BY(mutex_);           // set while accepting is held back
};

}  // namespace ql::server
