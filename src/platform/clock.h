#pragma once
// The clock the service measures ages and waits with: time since boot, which never
// jumps with the wall clock and keeps counting while the machine sleeps.
#include <chrono>

namespace ql {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::milliseconds now() const = 0;
};

// CLOCK_BOOTTIME.
const Clock& boot_clock();

}  // namespace ql
