/*
 * Counts the bytes promised to running decodes under one mutex; a lease takes its growth from the
 * count and returns its whole share when destroyed.
 */
#include "media/decode_budget.h"

#include <algorithm>

namespace ql::media {

DecodeBudget::DecodeBudget(std::int64_t capacity, std::chrono::milliseconds wait)
    : capacity_(capacity), wait_(wait) {}

bool DecodeBudget::Lease::hold(std::int64_t bytes) {
  if (bytes <= held_) return true;
  // Refused at once, since waiting could never make it fit.
  if (bytes > std::min(kMaxDecodeBytes, budget_.capacity_)) return false;
  if (!budget_.take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

bool DecodeBudget::take(std::int64_t bytes) {
  WaitableLock lock(mutex_);
  bool fits =
      room_.wait_for(lock.native(), wait_, [&]() REQUIRES(mutex_) { return in_use_ + bytes <= capacity_; });
  if (!fits) return false;
  in_use_ += bytes;
  return true;
}

void DecodeBudget::give_back(std::int64_t bytes) {
  if (bytes == 0) return;
  {
    MutexLock lock(mutex_);
    in_use_ -= bytes;
  }
  // Waiters need different amounts, so all of them wake and recheck their own.
  room_.notify_all();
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
