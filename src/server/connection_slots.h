#pragma once
// The pool server's count of open connections under a cap, and the order in
// which idle ones give way: at the cap, the connection that has waited longest
// for a request (a new one that has sent nothing whole yet, or a keep-alive one
// between requests) is asked to close, so silent clients cannot lock out a real one.
#include <cstdint>
#include <functional>
#include <map>

#include "platform/thread_safety.h"

namespace ql::server {

class ConnectionSlots {
 public:
  using Callback = std::function<void()>;
  using WaitId = std::uint64_t;

  // `batch`: how many idle connections give way at once when room is needed.
  ConnectionSlots(std::size_t cap, std::size_t batch) : cap_(cap), batch_(batch) {}

  // Only the one accepting thread opens connections: room seen here stays.
  bool has_room() const;
  // For a connection that is waiting to be accepted: true when there is room;
  // otherwise asks the longest-waiting connections (up to the batch) to close and
  // calls `retry` (once, on the thread that frees it) as soon as a slot may have come free.
  bool make_room(Callback retry);
  void opened();
  void closed();

  // The connection waits for a request from now on; `evict` closes it if it is
  // still waiting by then (it is called at most once, never under the lock).
  WaitId begin_waiting(Callback evict);
  // Its request has arrived: it can no longer be asked to close.
  void end_waiting(WaitId id);

  std::size_t open() const;
  std::size_t cap() const { return cap_; }

 private:
  // Takes the retry callback to run once the lock is dropped.
  Callback take_retry() REQUIRES(mutex_);

  const std::size_t cap_;
  const std::size_t batch_;
  mutable Mutex mutex_;
  std::size_t open_ GUARDED_BY(mutex_) = 0;
  std::map<WaitId, Callback> waiting_ GUARDED_BY(mutex_);  // longest waiting first
  WaitId next_id_ GUARDED_BY(mutex_) = 1;
  Callback retry_ GUARDED_BY(mutex_);  // set while accepting is held back
};

}  // namespace ql::server
