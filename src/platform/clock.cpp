/*
 * Provides one process-wide clock, read from the kernel on each call.
 */
#include "platform/clock.h"

#include <time.h>

namespace ql {
namespace {

class BootClock : public Clock {
 public:
  std::chrono::milliseconds now() const override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // The cast drops the fraction: 5 s and 1,999,999 ns give 5001 ms.
    return std::chrono::seconds(ts.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace

const Clock& boot_clock() {
  // Built once on the first call, even when threads race for it.
  static const BootClock clock;
  return clock;
}

}  // namespace ql
