// Large buffers: zeros at first, writable to their last byte, counted in whole
// huge pages from 512 KB on, and handed on by moving.
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace ql {
namespace {

constexpr std::size_t kMiB = 1 << 20;

TEST(LargeBuffer, ZerosWritableAndCountedInWholePages) {
  struct Case {
    std::size_t size, footprint;
  } cases[] = {{0, 0},
               {1, 4096},
               {100'000, 102'400},
               {kMiB / 2 - 1, kMiB / 2},
               {kMiB / 2, 2 * kMiB},
               {2 * kMiB, 2 * kMiB},
               {5 * kMiB + 1, 6 * kMiB}};
  for (const Case& c : cases) {
    EXPECT_EQ(LargeBuffer::footprint(c.size), c.footprint) << c.size;
    LargeBuffer buffer(c.size);
    ASSERT_EQ(buffer.size(), c.size);
    if (c.size == 0) continue;
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + c.size, [](std::uint8_t b) { return b == 0; }))
        << c.size;
    std::fill_n(buffer.data(), c.size, std::uint8_t{7});
    EXPECT_EQ(buffer.data()[c.size - 1], 7) << c.size;
  }
  LargeBuffer first(3 * kMiB);
  first.data()[0] = 1;
  LargeBuffer second(std::move(first));
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(second.data()[0], 1);
  first = std::move(second);
  EXPECT_EQ(first.size(), 3 * kMiB);
  EXPECT_EQ(first.data()[0], 1);
}

}  // namespace
}  // namespace ql
