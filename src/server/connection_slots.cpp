#include "server/connection_slots.h"

#include <vector>

namespace ql::server {

bool ConnectionSlots::has_room() const {
  MutexLock lock(mutex_);
  return open_ < cap_;
}

bool ConnectionSlots::make_room(Callback retry) {
  std::vector<Callback> evict;
  {
    MutexLock lock(mutex_);
    if (open_ < cap_) return true;
    retry_ = std::move(retry);
    while (evict.size() < batch_ && !waiting_.empty()) {
      evict.push_back(std::move(waiting_.begin()->second));
      waiting_.erase(waiting_.begin());
    }
  }
  // When no connection waits, every one is being answered, and the next one to
  // finish (closing, or waiting again) brings the retry.
  for (Callback& close : evict) close();
  return false;
}

void ConnectionSlots::opened() {
  MutexLock lock(mutex_);
  ++open_;
}

void ConnectionSlots::closed() {
  Callback retry;
  {
    MutexLock lock(mutex_);
    --open_;
    retry = take_retry();
  }
  if (retry) retry();
}

ConnectionSlots::WaitId ConnectionSlots::begin_waiting(Callback evict) {
  WaitId id;
  Callback retry;
  {
    MutexLock lock(mutex_);
    id = next_id_++;
    waiting_.emplace(id, std::move(evict));
    retry = take_retry();
  }
  if (retry) retry();
  return id;
}

void ConnectionSlots::end_waiting(WaitId id) {
  MutexLock lock(mutex_);
  waiting_.erase(id);
}

std::size_t ConnectionSlots::open() const {
  MutexLock lock(mutex_);
  return open_;
}

ConnectionSlots::Callback ConnectionSlots::take_retry() {
  Callback retry = std::move(retry_);
  retry_ = nullptr;
  return retry;
}

}  // namespace ql::server
