/*
 * Checks the per-address limit on wrong passwords against a clock the tests move by hand. admit()
 * returns nothing when an attempt may go ahead and otherwise the time left to wait; an admitted
 * attempt counts as a failure unless succeeded() follows it. The tests therefore play out a wrong
 * password with admit() alone and a right one with both calls, moving the clock between them to
 * reach the edges of the time limits.
 */
#include "web/login_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_clock.h"

namespace ql::web {
namespace {

using namespace std::chrono_literals;
using Wait = std::optional<std::chrono::seconds>;

class LoginThrottleTest : public ::testing::Test {
 protected:
  // One wrong password: admitted, and never followed by succeeded().
  Wait wrong(const std::string& address = "10.0.0.1") { return throttle.admit(address); }
  Wait right(const std::string& address) {
    // succeeded() is called only for an admitted attempt, so a right password sent during a
    // lockout does not clear it.
    Wait wait = throttle.admit(address);
    if (!wait) throttle.succeeded(address);
    return wait;
  }
  // Leaves the address in its first lockout with the full 30 s to run, as the clock does not move.
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void lock_out(const std::string& address) {
    for (int i = 0; i < kFailuresBeforeLockout; ++i) ASSERT_EQ(wrong(address), std::nullopt) << i;
    ASSERT_EQ(wrong(address), kFirstLockout);
  }

  testing::FakeClock clock;
  LoginThrottle throttle{clock};
};

TEST_F(LoginThrottleTest, TheTenthWrongPasswordWithinAMinuteLocksTheAddressOut) {
  for (int i = 0; i < kFailuresBeforeLockout; ++i) {
    EXPECT_EQ(wrong(), std::nullopt) << "attempt " << i + 1 << " is still answered";
    clock.advance(1s);
  }
  // Failures fall at 0 to 9 s, so the lock runs from 9 s to 39 s, and at 10 s there are 29 s left.
  // At 38.5 s half a second remains and is reported as 1 s; at 39 s the address is admitted again.
  EXPECT_EQ(wrong(), 29s) << "locked for 30 s from the tenth failure, 1 s ago";
  clock.advance(28500ms);
  EXPECT_EQ(wrong(), 1s) << "rounded up";
  EXPECT_EQ(right("10.0.0.2"), std::nullopt) << "another address is never held up";
  clock.advance(500ms);
  EXPECT_EQ(wrong(), std::nullopt) << "the lockout is over";
  EXPECT_EQ(wrong(), 60s) << "and that further failure doubled it";
}

TEST_F(LoginThrottleTest, OnlyFailuresWithinOneMinuteCount) {
  struct Case {
    std::chrono::seconds interval;
    bool locks;
  };
  // Ten failures 7 s apart span 63 s and never fit into a minute; 6 s apart they span 54 s and do.
  for (const Case& c : {Case{7s, false}, Case{6s, true}}) {
    // A new throttle for each case, so failures from the first cannot count towards the second.
    LoginThrottle fresh(clock);
    bool locked = false;
    for (int i = 0; i < 3 * kFailuresBeforeLockout && !locked; ++i) {
      locked = fresh.admit("a").has_value();
      clock.advance(c.interval);
    }
    EXPECT_EQ(locked, c.locks) << "one failure every " << c.interval.count() << " s";
  }
}

TEST_F(LoginThrottleTest, EachFurtherFailureDoublesTheLockoutUpToFifteenMinutes) {
  lock_out("a");
  std::vector<std::chrono::seconds> lockouts;
  for (int i = 0; i < 7; ++i) {
    // Refused, so it only reads the time left. After that wait one more failure is admitted, and
    // the next call reads the doubled lockout.
    Wait wait = wrong("a");
    ASSERT_TRUE(wait);
    clock.advance(*wait);
    ASSERT_EQ(wrong("a"), std::nullopt);
    lockouts.push_back(*wrong("a"));
  }
  // Doubling 480 s would give 960 s, which the limit cuts to 900 s, where it stays.
  EXPECT_EQ(lockouts, (std::vector<std::chrono::seconds>{60s, 120s, 240s, 480s, 900s, 900s, 900s}));
}

TEST_F(LoginThrottleTest, RefusedAttemptsDoNotCountAsFailures) {
  lock_out("a");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(wrong("a"));
  clock.advance(kFirstLockout);
  EXPECT_EQ(wrong("a"), std::nullopt);
  // The next lockout is 60 s, a single doubling, although fifty more attempts were refused in
  // between.
  EXPECT_EQ(wrong("a"), 60s);
}

TEST_F(LoginThrottleTest, TheRightPasswordStartsTheAddressAfresh) {
  for (int i = 0; i < kFailuresBeforeLockout - 1; ++i) wrong("a");
  // This is the tenth attempt, and its success wipes the nine failures before it; otherwise the
  // loop below would be refused early.
  EXPECT_EQ(right("a"), std::nullopt);
  for (int i = 0; i < kFailuresBeforeLockout; ++i) EXPECT_EQ(wrong("a"), std::nullopt) << i;
  EXPECT_EQ(right("a"), kFirstLockout) << "while locked out, even the right password waits";
}

TEST_F(LoginThrottleTest, AnAddressQuietForAnHourIsForgotten) {
  lock_out("a");
  clock.advance(kForgetAfter);
  for (int i = 0; i < kFailuresBeforeLockout; ++i) EXPECT_EQ(wrong("a"), std::nullopt) << i;
  // Back to 30 s instead of 60 s, so the earlier lockout was forgotten along with its failures.
  EXPECT_EQ(wrong("a"), kFirstLockout);
}

TEST_F(LoginThrottleTest, TheTableOfAddressesIsBounded) {
  // The clock stands still, so no entry can expire; only dropping entries keeps the table at its
  // limit.
  for (size_t i = 0; i < kMaxTrackedAddresses + 100; ++i) wrong("10." + std::to_string(i));
  EXPECT_EQ(throttle.tracked_addresses(), kMaxTrackedAddresses);
  lock_out("victim-of-guessing");
  EXPECT_TRUE(wrong("victim-of-guessing")) << "the newest entries stay";
  EXPECT_EQ(throttle.tracked_addresses(), kMaxTrackedAddresses);
}

}  // namespace
}  // namespace ql::web
