#pragma once
// The memory that decodes in flight may hold, shared by all of them: each
// decode states what it will hold before it allocates it, and waits for room
// when others hold the rest. A decode that alone would need more than one
// decode may hold gets the placeholder instead, so more cores never multiply
// the worst case.
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "media/pixels.h"
#include "platform/thread_safety.h"

namespace ql::media {

// What one decode may hold: the pixel budget's own bound, 40 Mpx of RGBA.
inline constexpr std::int64_t kMaxDecodeBytes = 4 * kMaxDecodedPixels;
// What all decodes in flight hold together: one of the largest beside a few
// ordinary ones (a 24 Mpx photo's thumbnail holds a few MB).
inline constexpr std::int64_t kSharedDecodeBytes = 256 << 20;
// How long a decode waits for room before it gives up (the placeholder).
inline constexpr std::chrono::seconds kDecodeBudgetWait{20};

class DecodeBudget {
 public:
  explicit DecodeBudget(std::int64_t capacity = kSharedDecodeBytes,
                        std::chrono::milliseconds wait = kDecodeBudgetWait);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // One decode's share, given back when it ends.
  class Lease {
   public:
    explicit Lease(DecodeBudget& budget) : budget_(budget) {}
    ~Lease() { budget_.give_back(held_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Grows this decode's share to `bytes` in all (a smaller figure keeps the
    // share as it is). False when that is more than one decode may hold, or
    // when the room does not come free within the budget's wait.
    bool hold(std::int64_t bytes);
    // The largest share this decode asked for.
    std::int64_t held() const { return held_; }

   private:
    DecodeBudget& budget_;
    std::int64_t held_ = 0;
  };

  std::int64_t in_use() const;

 private:
  bool take(std::int64_t bytes);
  void give_back(std::int64_t bytes);

  const std::int64_t capacity_;
  const std::chrono::milliseconds wait_;
  mutable Mutex mutex_;
  std::condition_variable room_;
  std::int64_t in_use_ GUARDED_BY(mutex_) = 0;
};

// The budget every thumbnail of this process shares.
DecodeBudget& shared_decode_budget();

}  // namespace ql::media
