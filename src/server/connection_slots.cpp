#include "server/connection_slots.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ql::server {

bool ConnectionSlots::has_room() const {
  MutexLock lock(mutex_);
  return places_.size() < cap_;
}

bool ConnectionSlots::make_room(Callback retry) {
  std::vector<std::pair<WaitId, Evict>> evict;
  {
    MutexLock lock(mutex_);
    if (places_.size() < cap_) return true;
    retry_ = std::move(retry);
    // Set before the places are read: a connection that begins to wait after
    // this read sees it (begin_waiting), so either it is asked here or it retries.
    retry_pending_.store(true);
    std::vector<std::pair<WaitId, Place*>> waiting;
    for (Place& place : places_)
      if (WaitId wait = place.waiting.load()) waiting.emplace_back(wait, &place);
    std::size_t count = std::min(batch_, waiting.size());
    std::partial_sort(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count), waiting.end());
    for (std::size_t i = 0; i < count; ++i) {
      auto [wait, place] = waiting[i];
      place->waiting.store(0);  // asked once; the next round picks others
      evict.emplace_back(wait, place->evict);
    }
  }
  // When no connection waits, every one is being answered, and the next one to
  // finish (closing, or waiting again) brings the retry.
  for (auto& [wait, close] : evict) close(wait);
  return false;
}

ConnectionSlots::Ticket ConnectionSlots::opened(Evict evict) {
  MutexLock lock(mutex_);
  places_.emplace_back(std::move(evict));
  return std::prev(places_.end());
}

void ConnectionSlots::closed(Ticket ticket) {
  Callback retry;
  {
    MutexLock lock(mutex_);
    places_.erase(ticket);
    retry = take_retry();
  }
  if (retry) retry();
}

ConnectionSlots::WaitId ConnectionSlots::begin_waiting(Ticket ticket) {
  WaitId wait = next_wait_.fetch_add(1);
  ticket->waiting.store(wait);
  if (retry_pending_.load()) deliver_retry();
  return wait;
}

std::size_t ConnectionSlots::open() const {
  MutexLock lock(mutex_);
  return places_.size();
}

void ConnectionSlots::deliver_retry() {
  Callback retry;
  {
    MutexLock lock(mutex_);
    retry = take_retry();
  }
  if (retry) retry();
}

ConnectionSlots::Callback ConnectionSlots::take_retry() {
  Callback retry = std::move(retry_);
  retry_ = nullptr;
  retry_pending_.store(false);
  return retry;
}

}  // namespace ql::server
