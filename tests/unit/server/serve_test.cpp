// The pool server sized to the machine: its slow workers and its connection cap.
#include "server/serve.h"

#include <gtest/gtest.h>

#include <vector>

namespace ql::server {
namespace {

TEST(ServerSizes, ConnectionCapLeavesTheRestOfTheServiceItsDescriptors) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t held_elsewhere;
    unsigned workers;
    std::size_t cap;
  };
  for (const Case& c : std::vector<Case>{
           {1024, 2, 2, (1024 - 32 - 2 - 8) / 2},
           {524288, 6, 16, (524288 - 32 - 6 - 64) / 2},
           {40, 2, 2, 1},
           {0, 0, 1, 1},
       }) {
    EXPECT_EQ(connection_cap(c.limit, c.held_elsewhere, c.workers), c.cap) << c.limit;
  }
  EXPECT_EQ(slow_worker_count(1), 1u);
  EXPECT_EQ(slow_worker_count(8), 8u);
}

}  // namespace
}  // namespace ql::server
