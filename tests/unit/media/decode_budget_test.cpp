// Thumbnails that wait for decode memory without a thread, as the slow workers
// make them: a wait gives up only when no decode makes room for it within the
// budget's wait, however long the decodes ahead of it take together.
#include "media/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/thumbnailer.h"
#include "unit/media/media_test_support.h"

namespace ql::media {
namespace {

using namespace std::chrono_literals;
using ::ql::testing::jpeg_file;
using ::ql::testing::solid;
using ::ql::testing::TempDir;

constexpr Box kBox{320, 320};
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kCapacity = 100 * kMiB;
// Bounds every wait of the tests; none comes near it.
constexpr auto kPatience = 30s;

// Thumbnails of one picture made as a slow worker makes them: an attempt that
// finds no room asks the budget to wake it, and is tried again by the runner
// once woken, without waiting if its wait was given up. `after_each` runs on
// the runner once a thumbnail or placeholder is made, before it is counted.
class DeferredThumbnails {
 public:
  DeferredThumbnails(
      DecodeBudget& budget, std::string path, int count, std::function<void()> after_each = [] {})
      : budget_(budget), path_(std::move(path)), after_each_(std::move(after_each)) {
    for (int i = 0; i < count; ++i) woken_.push_back(true);
    runner_ = std::thread([this] { run(); });
  }
  ~DeferredThumbnails() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    runner_.join();
  }

  // Waits (bounded) until `count` are final; how many were thumbnails and how
  // many the placeholder.
  std::pair<int, int> wait_for(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return thumbnails_ + placeholders_ >= count; });
    return {thumbnails_, placeholders_};
  }

 private:
  void run() {
    for (;;) {
      bool may_wait = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !woken_.empty(); });
        if (stopping_) return;
        may_wait = woken_.front();
        woken_.pop_front();
      }
      OpenFile file = testing::open_for_reading(path_);
      ThumbnailAttempt attempt = attempt_thumbnail(file.fd(), kBox, may_wait, budget_);
      if (attempt.room_needed > 0) {
        budget_.when_room(attempt.room_needed, [this](bool room) {
          std::lock_guard<std::mutex> lock(mutex_);
          woken_.push_back(room);
          changed_.notify_all();
        });
        continue;
      }
      after_each_();
      std::lock_guard<std::mutex> lock(mutex_);
      ++(attempt.jpeg ? thumbnails_ : placeholders_);
      changed_.notify_all();
    }
  }

  DecodeBudget& budget_;
  const std::string path_;
  const std::function<void()> after_each_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<bool> woken_;  // attempts to make, each with whether it may wait
  int thumbnails_ = 0, placeholders_ = 0;
  bool stopping_ = false;
  std::thread runner_;
};

std::string small_picture(const TempDir& dir) {
  std::string path = dir / "small.jpg";
  testing::write_bytes(path, jpeg_file(solid(1000, 500, {0, 90, 200})));
  return path;
}

// What a thumbnail of the picture asks of the budget.
std::int64_t share_of(const std::string& path) {
  DecodeBudget budget(kCapacity);
  DecodeBudget::Lease full(budget);
  EXPECT_TRUE(full.hold(kCapacity));
  OpenFile file = testing::open_for_reading(path);
  return attempt_thumbnail(file.fd(), kBox, true, budget).room_needed;
}

// Each thumbnail made is followed by a slow decode that takes the whole budget
// for a third of the wait, as if another request's had come first: the
// thumbnails get their room one between two slow decodes, deferred again and
// again, the last ones for more than twice the wait in all, and every one is
// made.
TEST(DeferredDecodes, AllGetThumbnailsWhileTheDecodesAheadOfThemMove) {
  constexpr auto kWait = 300ms;
  constexpr int kThumbnails = 8;
  TempDir dir;
  DecodeBudget budget(kCapacity, kWait);
  std::vector<std::thread> slow_decodes;
  auto slow_decode = [&] {
    auto lease = std::make_unique<DecodeBudget::Lease>(budget, 0ms);
    EXPECT_TRUE(lease->hold(kCapacity));
    slow_decodes.emplace_back([lease = std::move(lease), time = kWait / 3]() mutable {
      std::this_thread::sleep_for(time);
      lease.reset();
    });
  };
  slow_decode();
  {
    DeferredThumbnails thumbnails(budget, small_picture(dir), kThumbnails, slow_decode);
    EXPECT_EQ(thumbnails.wait_for(kThumbnails), std::make_pair(kThumbnails, 0));
  }
  for (std::thread& decode : slow_decodes) decode.join();
  EXPECT_EQ(slow_decodes.size(), kThumbnails + 1u);
}

// A decode holds its share and never gives it back: the thumbnails that wait
// for room get the placeholder once the wait is over, with nothing given back
// meanwhile, and also while smaller decodes come and go beside the stuck one
// (what they give back never leaves room for a thumbnail).
TEST(DeferredDecodes, ThePlaceholderOnceTheBudgetIsStuckForTheWait) {
  constexpr auto kWait = 100ms;
  constexpr int kThumbnails = 3;
  TempDir dir;
  std::string path = small_picture(dir);
  std::int64_t share = share_of(path);
  ASSERT_GT(share, 1);
  for (bool small_decodes : {false, true}) {
    DecodeBudget budget(kCapacity, kWait);
    DecodeBudget::Lease stuck(budget);
    ASSERT_TRUE(stuck.hold(kCapacity - share + 1));
    std::atomic<bool> done{false};
    std::thread beside([&] {
      while (small_decodes && !done) {
        DecodeBudget::Lease small(budget, 0ms);
        EXPECT_TRUE(small.hold(share / 2));
        std::this_thread::sleep_for(1ms);
      }
    });
    {
      DeferredThumbnails thumbnails(budget, path, kThumbnails);
      EXPECT_EQ(thumbnails.wait_for(kThumbnails), std::make_pair(0, kThumbnails))
          << (small_decodes ? "with small decodes beside" : "with nothing given back");
    }
    done = true;
    beside.join();
    EXPECT_EQ(budget.in_use(), kCapacity - share + 1) << "the stuck decode still holds its share";
  }
}

}  // namespace
}  // namespace ql::media
