/*
 * Drives ConnectionSlots directly, with callbacks in place of real connections. A connection is
 * opened for a ticket, then moves between waiting and busy, and only a waiting one may be asked to
 * leave. When make_room returns false, its callback is kept and runs once a connection closes or
 * begins to wait.
 */
#include "server/connection_slots.h"

#include <gtest/gtest.h>

#include <string>

namespace ql::server {
namespace {

// A connection that records being asked to give way, by its name.
ConnectionSlots::Evict recorder(std::string& evicted, char name) {
  // The string is captured by reference, so it must outlive any eviction.
  return [&evicted, name](ConnectionSlots::WaitId) { evicted += name; };
}

TEST(ConnectionSlots, AtTheCapTheLongestWaitingConnectionIsAskedToGiveWay) {
  ConnectionSlots slots(3, 1);
  std::string evicted;
  std::vector<ConnectionSlots::Ticket> open;
  for (char name : {'a', 'b', 'c'}) {
    ASSERT_TRUE(slots.has_room());
    open.push_back(slots.opened(recorder(evicted, name)));
  }
  EXPECT_FALSE(slots.has_room());
  slots.begin_waiting(open[0]);
  slots.begin_waiting(open[1]);
  slots.end_waiting(open[0]);  // a's request came in: a is busy now
  slots.begin_waiting(open[2]);

  int retries = 0;
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  // Waits began in the order a, b, c, but a is busy again, which leaves b as the oldest.
  EXPECT_EQ(evicted, "b");
  EXPECT_EQ(retries, 0);
  // Being asked frees nothing by itself; the retry runs only when the ticket is closed.
  slots.closed(open[1]);  // b
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(slots.make_room([&] { ++retries; }));
  EXPECT_EQ(slots.open(), 2u);
}

TEST(ConnectionSlots, RoomIsMadeForABatchAtOnceAndEachWaitIsAskedOnce) {
  ConnectionSlots slots(3, 2);
  std::string evicted;
  for (char name : {'a', 'b', 'c'}) slots.begin_waiting(slots.opened(recorder(evicted, name)));
  EXPECT_FALSE(slots.make_room([] {}));
  EXPECT_EQ(evicted, "ab");
  EXPECT_FALSE(slots.make_room([] {}));  // a and b have not closed yet
  // The batch is 2, yet only c is added, since a and b were already asked during their current
  // waits.
  EXPECT_EQ(evicted, "abc");
}

// Each wait gets its own id, so an eviction can be matched to the wait it was meant for, even if
// the connection has served a request since.
TEST(ConnectionSlots, TheEvictionNamesTheWaitItWasMeantFor) {
  ConnectionSlots slots(1, 1);
  ConnectionSlots::WaitId asked = 0;
  auto ticket = slots.opened([&](ConnectionSlots::WaitId wait) { asked = wait; });
  ConnectionSlots::WaitId first = slots.begin_waiting(ticket);
  slots.end_waiting(ticket);
  ConnectionSlots::WaitId second = slots.begin_waiting(ticket);
  EXPECT_NE(first, second);
  EXPECT_FALSE(slots.make_room([] {}));
  EXPECT_EQ(asked, second);
}

TEST(ConnectionSlots, WithEveryConnectionBusyTheRetryWaitsForOneToWaitOrClose) {
  ConnectionSlots slots(1, 1);
  bool evicted = false;
  auto ticket = slots.opened([&](ConnectionSlots::WaitId) { evicted = true; });
  int retries = 0;
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  EXPECT_EQ(retries, 0);
  slots.begin_waiting(ticket);  // answered, now idle
  EXPECT_EQ(retries, 1);
  // Going idle only triggers the retry; the eviction comes from the next make_room call.
  EXPECT_FALSE(evicted);
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  EXPECT_TRUE(evicted);
}

}  // namespace
}  // namespace ql::server
