#pragma once
// The memory that decodes in flight may hold, shared by all of them: each
// decode states what it will hold before it allocates it, and waits for room
// when others hold the rest, on its thread or, for a request that must not hold
// a worker meanwhile, by asking to be woken when room comes. A decode that alone
// would need more than one decode may hold gets the placeholder instead, so more
// cores never multiply the worst case.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>
#include <vector>

#include "media/pixels.h"
#include "platform/thread_safety.h"

namespace ql::media {

// What one decode may hold: 40 Mpx of RGBA.
inline constexpr std::int64_t kMaxDecodeBytes = 4 * kMaxDecodedPixels;
// What all decodes in flight hold together: one of the largest beside a few
// ordinary ones (a 24 Mpx photo's thumbnail holds a few MB).
inline constexpr std::int64_t kSharedDecodeBytes = 256 << 20;
// How long a decode waits for room before it gives up (the placeholder). A
// deferred decode counts it from the last time room came free for it, so only
// a budget stuck this long (a decode that never ends) makes it give up.
inline constexpr std::chrono::seconds kDecodeBudgetWait{20};

class DecodeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DecodeBudget(std::int64_t capacity = kSharedDecodeBytes,
                        std::chrono::milliseconds wait = kDecodeBudgetWait);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // One decode's share, given back when it ends.
  class Lease {
   public:
    // hold() waits up to the budget's wait for room.
    explicit Lease(DecodeBudget& budget) : Lease(budget, budget.wait_) {}
    // hold() waits up to `wait` for room (zero: only room there is now).
    Lease(DecodeBudget& budget, std::chrono::milliseconds wait) : budget_(budget), wait_(wait) {}
    ~Lease() { budget_.give_back(held_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Grows this decode's share to `bytes` in all (a smaller figure keeps the
    // share as it is). False when that is more than one decode may hold, or
    // when the room does not come free within the lease's wait.
    bool hold(std::int64_t bytes);
    // The same without waiting, for a decode that has a way to do with less:
    // false, with the share and short_of() as they were, when the room is not
    // free now.
    bool hold_if_room(std::int64_t bytes);
    // The largest share this decode asked for.
    std::int64_t held() const { return held_; }
    // The bytes more that the last refused hold() would have taken and that
    // other decodes hold now; 0 when nothing was refused for want of room.
    std::int64_t short_of() const { return short_of_; }

   private:
    enum class Growth { held, too_large, no_room };
    Growth grow(std::int64_t bytes, std::chrono::milliseconds wait);

    DecodeBudget& budget_;
    const std::chrono::milliseconds wait_;
    std::int64_t held_ = 0;
    std::int64_t short_of_ = 0;
  };

  // Calls `wake` once, never with the budget's lock held: wake(true) from the
  // thread that gives room back (or this one, when there is room now) when
  // `bytes` would fit beside what is held; wake(false) from the budget's watch
  // when no give-back has left room for it within the budget's wait. Whoever
  // was woken with room and finds it taken by another asks again, and waits
  // anew: the decodes were moving. So a wait gives up only while the budget is
  // stuck, not because many others were ahead of it.
  void when_room(std::int64_t bytes, std::function<void(bool room)> wake);

  std::int64_t in_use() const;

 private:
  struct Waiter {
    std::int64_t bytes;
    Clock::time_point since;
    std::function<void(bool room)> wake;
  };
  using Wakes = std::vector<std::function<void(bool room)>>;

  bool take(std::int64_t bytes, std::chrono::milliseconds wait);
  void give_back(std::int64_t bytes);
  bool fits(std::int64_t bytes) const REQUIRES(mutex_) { return in_use_ + bytes <= capacity_; }
  // The watch's thread: gives up the waits whose time is over, whether or not
  // any decode ever gives its share back.
  void watch(const std::stop_token& stop);
  Wakes expired_waits(const std::stop_token& stop);

  const std::int64_t capacity_;
  const std::chrono::milliseconds wait_;
  mutable Mutex mutex_;
  std::condition_variable room_;
  std::condition_variable_any first_waiter_;  // tells the watch of a waiter, when there was none
  std::int64_t in_use_ GUARDED_BY(mutex_) = 0;
  std::list<Waiter> waiters_ GUARDED_BY(mutex_);  // in the order they came, so the first is the first due
  std::jthread watch_ GUARDED_BY(mutex_);         // from the first waiter on; last, so it ends first
};

// The budget every thumbnail of this process shares.
DecodeBudget& shared_decode_budget();

}  // namespace ql::media
