#pragma once
// The throttle that slows password guessing down, per client address.
#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/resources.h"
#include "platform/thread_safety.h"

namespace ql::web {

// Slows password guessing down. Each address may get kFailuresBeforeLockout
// passwords wrong within kFailureWindow; after that it is refused for a lockout
// time that starts at kFirstLockout and doubles with each further wrong password,
// up to kMaxLockout. Other addresses are never held up.
inline constexpr int kFailuresBeforeLockout = 10;
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr std::chrono::seconds kFirstLockout{30};
inline constexpr std::chrono::seconds kMaxLockout{15 * 60};
// An address quiet this long starts afresh: longer than the longest lockout, so
// waiting out the cap buys a guesser no fresh allowance.
inline constexpr std::chrono::seconds kForgetAfter{60 * 60};
// Addresses remembered at once, a few hundred bytes each; beyond this the one
// quiet the longest is forgotten.
inline constexpr size_t kMaxTrackedAddresses = 10'000;

class LoginThrottle {
 public:
  explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

  // Called before a password is checked. The time left before `address` may try
  // again when it is locked out; otherwise nothing, and the attempt counts as a
  // wrong password until succeeded() says otherwise, so that attempts running at
  // the same time cannot slip past the count.
  std::optional<std::chrono::seconds> admit(const std::string& address);
  // The admitted attempt had the right password: the address starts afresh.
  void succeeded(const std::string& address);

  size_t tracked_addresses() const;

 private:
  using Time = std::chrono::milliseconds;
  struct Record {
    std::vector<Time> failures;  // within the window, oldest first; at most kFailuresBeforeLockout
    int lockouts = 0;            // lockouts so far; each further failure is one more
    Time locked_until{};
    Time last_failure{};
    std::list<std::string>::iterator age;  // position in by_age_
  };

  static std::chrono::seconds lockout_for(int lockouts);
  bool forgotten(const Record& record, Time now) const;
  Record& record_of(const std::string& address, Time now) REQUIRES(mutex_);
  void count_failure(Record& record, Time now);

  const Clock& clock_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mutex_);
  std::list<std::string> by_age_ GUARDED_BY(mutex_);  // least recent failure first
};

}  // namespace ql::web
