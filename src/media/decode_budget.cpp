#include "media/decode_budget.h"

#include <algorithm>
#include <vector>

namespace ql::media {

DecodeBudget::DecodeBudget(std::int64_t capacity, std::chrono::milliseconds wait)
    : capacity_(capacity), wait_(wait) {}

bool DecodeBudget::Lease::hold(std::int64_t bytes) {
  short_of_ = 0;
  Growth growth = grow(bytes, wait_);
  if (growth == Growth::no_room) short_of_ = bytes - held_;
  return growth == Growth::held;
}

bool DecodeBudget::Lease::hold_if_room(std::int64_t bytes) {
  return grow(bytes, std::chrono::milliseconds(0)) == Growth::held;
}

DecodeBudget::Lease::Growth DecodeBudget::Lease::grow(std::int64_t bytes, std::chrono::milliseconds wait) {
  if (bytes <= held_) return Growth::held;
  if (bytes > std::min(kMaxDecodeBytes, budget_.capacity_)) return Growth::too_large;
  if (!budget_.take(bytes - held_, wait)) return Growth::no_room;
  held_ = bytes;
  return Growth::held;
}

bool DecodeBudget::take(std::int64_t bytes, std::chrono::milliseconds wait) {
  WaitableLock lock(mutex_);
  bool room = room_.wait_for(lock.native(), wait, [&]() REQUIRES(mutex_) { return fits(bytes); });
  if (!room) return false;
  in_use_ += bytes;
  return true;
}

void DecodeBudget::give_back(std::int64_t bytes) {
  if (bytes == 0) return;
  Wakes ready;
  {
    MutexLock lock(mutex_);
    in_use_ -= bytes;
    // Every waiter that would fit now is woken, not only the first: the requests
    // they belong to are taken in turn by their clients, and whichever comes
    // first takes the room; the others ask again.
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (fits(it->bytes)) {
        ready.push_back(std::move(it->wake));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  room_.notify_all();
  for (const auto& wake : ready) wake(true);
}

void DecodeBudget::when_room(std::int64_t bytes, std::function<void(bool room)> wake) {
  {
    MutexLock lock(mutex_);
    if (!fits(bytes)) {
      if (!watch_.joinable()) watch_ = std::jthread([this](std::stop_token stop) { watch(stop); });
      waiters_.push_back({bytes, Clock::now(), std::move(wake)});
      if (waiters_.size() == 1) first_waiter_.notify_one();
      return;
    }
  }
  wake(true);
}

void DecodeBudget::watch(const std::stop_token& stop) {
  while (!stop.stop_requested())
    for (const auto& wake : expired_waits(stop)) wake(false);
}

DecodeBudget::Wakes DecodeBudget::expired_waits(const std::stop_token& stop) {
  WaitableLock lock(mutex_);
  auto nothing_new = [] { return false; };
  for (;;) {
    if (stop.stop_requested()) return {};
    if (waiters_.empty()) {
      first_waiter_.wait(lock.native(), stop, [&]() REQUIRES(mutex_) { return !waiters_.empty(); });
      continue;
    }
    // Later waiters came later: the first is the first due. One given room
    // meanwhile is gone when that time comes; the watch then looks at the next.
    Clock::time_point due = waiters_.front().since + wait_;
    if (Clock::now() >= due) break;
    first_waiter_.wait_until(lock.native(), stop, due, nothing_new);
  }
  Wakes expired;
  Clock::time_point now = Clock::now();
  while (!waiters_.empty() && waiters_.front().since + wait_ <= now) {
    expired.push_back(std::move(waiters_.front().wake));
    waiters_.pop_front();
  }
  return expired;
}

std::int64_t DecodeBudget::in_use() const {
  MutexLock lock(mutex_);
  return in_use_;
}

DecodeBudget& shared_decode_budget() {
  static DecodeBudget budget;
  return budget;
}

}  // namespace ql::media
