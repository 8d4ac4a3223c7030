#include "server/connection_slots.h"

#include <gtest/gtest.h>

#include <string>

namespace ql::server {
namespace {

TEST(ConnectionSlots, AtTheCapTheLongestWaitingConnectionIsAskedToGiveWay) {
  ConnectionSlots slots(3, 1);
  std::string evicted;
  auto evict = [&](char name) { return [&evicted, name] { evicted += name; }; };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(slots.has_room());
    slots.opened();
  }
  EXPECT_FALSE(slots.has_room());
  auto a = slots.begin_waiting(evict('a'));
  slots.begin_waiting(evict('b'));
  slots.end_waiting(a);  // a's request came in: a is busy now
  slots.begin_waiting(evict('c'));

  int retries = 0;
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  EXPECT_EQ(evicted, "b");
  EXPECT_EQ(retries, 0);
  slots.closed();  // b
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(slots.make_room([&] { ++retries; }));
  EXPECT_EQ(slots.open(), 2u);
}

TEST(ConnectionSlots, RoomIsMadeForABatchAtOnce) {
  ConnectionSlots slots(3, 2);
  std::string evicted;
  for (char name : {'a', 'b', 'c'}) {
    slots.opened();
    slots.begin_waiting([&evicted, name] { evicted += name; });
  }
  EXPECT_FALSE(slots.make_room([] {}));
  EXPECT_EQ(evicted, "ab");
}

TEST(ConnectionSlots, WithEveryConnectionBusyTheRetryWaitsForOneToWaitOrClose) {
  ConnectionSlots slots(1, 1);
  slots.opened();
  int retries = 0;
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  EXPECT_EQ(retries, 0);
  bool evicted = false;
  slots.begin_waiting([&] { evicted = true; });  // answered, now idle
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(evicted);
  EXPECT_FALSE(slots.make_room([&] { ++retries; }));
  EXPECT_TRUE(evicted);
}

}  // namespace
}  // namespace ql::server
