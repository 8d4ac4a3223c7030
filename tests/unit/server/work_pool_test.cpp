#include "server/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ql::server {
namespace {

using namespace std::chrono_literals;

// Records the order in which jobs ran; a job holds its worker until its gate opens.
class Jobs {
 public:
  WorkPool::Job record(char name, int gate = 0) {
    return [this, name, gate] {
      std::unique_lock<std::mutex> lock(mutex_);
      ran_ += name;
      changed_.notify_all();
      changed_.wait(lock, [&] { return opened_ >= gate; });
    };
  }
  // Opens the gates up to `gate`.
  void open(int gate) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = gate;
    changed_.notify_all();
  }
  // Waits (bounded) until `count` jobs have started; what ran, in order.
  std::string wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return ran_.size() >= count; });
    return ran_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string ran_;
  int opened_ = 0;
};

TEST(WorkPool, JobsBeyondTheQueueWaitInArrivalOrderUntilWithdrawn) {
  Jobs jobs;
  WorkPool pool(1, 1);
  EXPECT_FALSE(pool.submit(jobs.record('a', 1)));
  ASSERT_EQ(jobs.wait_for(1), "a");
  EXPECT_FALSE(pool.submit(jobs.record('b', 2)));  // the queue's one place
  auto c = pool.submit(jobs.record('c'));
  auto d = pool.submit(jobs.record('d'));
  auto e = pool.submit(jobs.record('e'));
  ASSERT_TRUE(c && d && e);
  EXPECT_TRUE(pool.withdraw(*c));
  EXPECT_FALSE(pool.withdraw(*c));  // once only
  jobs.open(1);
  // Taking b moved d into the queue: too late to withdraw it.
  ASSERT_EQ(jobs.wait_for(2), "ab");
  EXPECT_FALSE(pool.withdraw(*d));
  jobs.open(2);
  EXPECT_EQ(jobs.wait_for(4), "abde");
}

TEST(WorkPool, AJobThatThrowsCostsOnlyThatJob) {
  Jobs jobs;
  WorkPool pool(1, 4);
  ::testing::internal::CaptureStderr();
  pool.submit([] { throw std::runtime_error("job failed"); });
  pool.submit(jobs.record('a'));
  EXPECT_EQ(jobs.wait_for(1), "a");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("job failed"), std::string::npos);
}

}  // namespace
}  // namespace ql::server
