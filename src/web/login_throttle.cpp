/*
 * Books every admitted login attempt as a failure in advance, and erases the address's record when
 * the password proves right. The map and the age list hold the same addresses and must change
 * together under the mutex.
 */
#include "web/login_throttle.h"

#include <algorithm>

namespace ql::web {

// Counts 1 to 5 give 30, 60, 120, 240 and 480 seconds; the sixth reaches 960 and is cut to 900.
// Stopping at the cap also keeps a large count from overflowing.
std::chrono::seconds LoginThrottle::lockout_for(int lockouts) {
  std::chrono::seconds lockout = kFirstLockout;
  for (int i = 1; i < lockouts && lockout < kMaxLockout; ++i) lockout *= 2;
  return std::min(lockout, kMaxLockout);
}

bool LoginThrottle::forgotten(const Record& record, Time now) const {
  return now >= record.locked_until && now - record.last_failure >= kForgetAfter;
}

LoginThrottle::Record& LoginThrottle::record_of(const std::string& address, Time now) {
  // The list is in order of last failure and every lockout ends within kForgetAfter
  // of it, so the forgotten records are a run at its front.
  while (!by_age_.empty() && forgotten(records_.at(by_age_.front()), now)) {
    records_.erase(by_age_.front());
    by_age_.pop_front();
  }
  auto found = records_.find(address);
  if (found != records_.end()) {
    // splice keeps the record's stored iterator valid. The list stays in order because
    // count_failure then sets last_failure to now.
    by_age_.splice(by_age_.end(), by_age_, found->second.age);
    return found->second;
  }
  if (records_.size() >= kMaxTrackedAddresses) {
    records_.erase(by_age_.front());
    by_age_.pop_front();
  }
  by_age_.push_back(address);
  Record& record = records_[address];
  record.age = std::prev(by_age_.end());
  return record;
}

void LoginThrottle::count_failure(Record& record, Time now) {
  record.last_failure = now;
  // After a first lockout there is no new allowance: one more failure locks again, for longer.
  if (record.lockouts > 0) {
    record.locked_until = now + lockout_for(++record.lockouts);
    return;
  }
  std::erase_if(record.failures, [&](Time t) { return now - t >= kFailureWindow; });
  record.failures.push_back(now);
  if (record.failures.size() < static_cast<size_t>(kFailuresBeforeLockout)) return;
  record.failures.clear();
  record.lockouts = 1;
  record.locked_until = now + lockout_for(1);
}

std::optional<std::chrono::seconds> LoginThrottle::admit(const std::string& address) {
  Time now = clock_.now();
  MutexLock lock(mutex_);
  auto found = records_.find(address);
  if (found != records_.end() && now < found->second.locked_until) {
    // Whole seconds, rounded up: a client that waits this long is let in.
    return std::chrono::ceil<std::chrono::seconds>(found->second.locked_until - now);
  }
  // The tenth attempt sets the lockout yet still gets its password checked; success then erases
  // the lockout too.
  count_failure(record_of(address, now), now);
  return std::nullopt;
}

void LoginThrottle::succeeded(const std::string& address) {
  MutexLock lock(mutex_);
  auto found = records_.find(address);
  if (found == records_.end()) return;
  // The list entry goes first, since its iterator lives in the record.
  by_age_.erase(found->second.age);
  records_.erase(found);
}

size_t LoginThrottle::tracked_addresses() const {
  MutexLock lock(mutex_);
  return records_.size();
}

}  // namespace ql::web
