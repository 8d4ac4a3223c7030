// The deadline an answer is sent under, and which peers count as this machine's.
#include "server/answer_sender.h"

#include <gtest/gtest.h>

#include <vector>

namespace ql::server {
namespace {

using namespace std::chrono_literals;

// The grace is the connection's: time spent sending one answer is gone for the
// next, while time spent waiting for a request is not counted.
TEST(SendDeadline, AnswersOnOneConnectionShareOneGrace) {
  SendLimits limits;
  limits.grace = 1000ms;
  limits.min_bytes_per_second = 1000;
  limits.stall = 60s;
  SendDeadline deadline(limits);
  SendDeadline::Clock::time_point t0{};
  deadline.begin(t0);
  EXPECT_EQ(deadline.next(t0), t0 + 1000ms);
  deadline.taken(100);  // earns 100 ms
  deadline.end(t0 + 800ms);
  // A request waited for 10 s; the next answer starts with 1000 + 100 - 800 ms left.
  deadline.begin(t0 + 10800ms);
  EXPECT_EQ(deadline.next(t0 + 10800ms), t0 + 10800ms + 300ms);
  // The stall limit still bounds each piece.
  limits.stall = 100ms;
  SendDeadline stalled(limits);
  stalled.begin(t0);
  EXPECT_EQ(stalled.next(t0), t0 + 100ms);
}

// Which peers have their files copied and an unpaced congestion control.
TEST(PeerPlace, OnlyThisMachinesOwnAddressesCountAsLocal) {
  struct Case {
    const char* address;
    bool local;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", true},
           {"127.45.6.7", true},
           {"::1", true},
           {"::ffff:127.0.0.1", true},
           {"192.168.1.20", false},
           {"10.0.0.1", false},
           {"::ffff:192.168.1.20", false},
           {"fe80::1", false},
           {"::", false},
       }) {
    EXPECT_EQ(on_this_machine(boost::asio::ip::make_address(c.address)), c.local) << c.address;
  }
}

}  // namespace
}  // namespace ql::server
