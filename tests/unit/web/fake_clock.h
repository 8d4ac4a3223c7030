#pragma once
// A clock that moves only when the test moves it.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/resources.h"

namespace ql::testing {

class FakeClock : public Clock {
 public:
  std::chrono::milliseconds now() const override { return std::chrono::milliseconds(ms_.load()); }
  void advance(std::chrono::milliseconds by) { ms_ += by.count(); }

 private:
  std::atomic<int64_t> ms_{86'400'000};  // a day after boot
};

}  // namespace ql::testing
