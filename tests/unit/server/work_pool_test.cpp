#include "server/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ql::server {
namespace {

using namespace std::chrono_literals;
using Outcome = WorkPool::Outcome;

// Records the order in which jobs ran; a job holds its worker until its gate opens.
class Jobs {
 public:
  WorkPool::Job record(char name, int gate = 0) {
    return [this, name, gate](const WorkPool::Resume&) {
      ran(name, gate);
      return Outcome::done;
    };
  }
  // A job that parks on its first run, keeping its resume for the test, and
  // is done on the next.
  WorkPool::Job parking(char name) {
    auto runs = std::make_shared<int>(0);
    return [this, name, runs](const WorkPool::Resume& resume) {
      if ((*runs)++ > 0) {
        ran(name, 0);
        return Outcome::done;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      resume_ = resume;
      resumes_.insert_or_assign(name, resume);
      ran_ += name;
      changed_.notify_all();
      return Outcome::parked;
    };
  }
  // The resume of the last job that parked.
  WorkPool::Resume resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    return *resume_;
  }
  // The resume of the job `name`, which has parked.
  WorkPool::Resume resume_of(char name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return resumes_.at(name);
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
  void ran(char name, int gate) {
    std::unique_lock<std::mutex> lock(mutex_);
    ran_ += name;
    changed_.notify_all();
    changed_.wait(lock, [&] { return opened_ >= gate; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string ran_;
  int opened_ = 0;
  std::optional<WorkPool::Resume> resume_;
  std::map<char, WorkPool::Resume> resumes_;
};

TEST(WorkPool, JobsBeyondTheQueueWaitInArrivalOrderUntilWithdrawn) {
  Jobs jobs;
  WorkPool pool(1, 1);
  EXPECT_FALSE(pool.submit("a", jobs.record('a', 1)));
  ASSERT_EQ(jobs.wait_for(1), "a");
  EXPECT_FALSE(pool.submit("a", jobs.record('b', 2)));  // the queue's one place
  auto c = pool.submit("a", jobs.record('c'));
  auto d = pool.submit("a", jobs.record('d'));
  auto e = pool.submit("a", jobs.record('e'));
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

TEST(WorkPool, ClientsTakeTurnsInTheQueueAndForItsPlaces) {
  struct Case {
    std::size_t queue_limit;
    std::string expected;
  };
  // Client 1 submits a, b, c; client 2 d, e; client 3 f; all while x holds the
  // only worker. With room for all, each client's next job runs in turn; with
  // one place, the places go round the clients waiting for one.
  for (const Case& test : {Case{16, "xadfbec"}, Case{1, "xabdfce"}}) {
    Jobs jobs;
    WorkPool pool(1, test.queue_limit);
    pool.submit("0", jobs.record('x', 1));
    ASSERT_EQ(jobs.wait_for(1), "x");
    for (auto [client, name] :
         {std::pair{"1", 'a'}, {"1", 'b'}, {"1", 'c'}, {"2", 'd'}, {"2", 'e'}, {"3", 'f'}})
      pool.submit(client, jobs.record(name));
    EXPECT_EQ(pool.queued(), 6u);
    jobs.open(1);
    EXPECT_EQ(jobs.wait_for(7), test.expected) << "queue limit " << test.queue_limit;
  }
}

TEST(WorkPool, AParkedJobGivesItsWorkerBackAndRunsAgainOnceResumed) {
  Jobs jobs;
  WorkPool pool(1, 4);
  pool.submit("1", jobs.parking('p'));
  ASSERT_EQ(jobs.wait_for(1), "p");
  pool.submit("1", jobs.record('q'));
  ASSERT_EQ(jobs.wait_for(2), "pq") << "the parked job holds no worker";
  EXPECT_EQ(pool.queued(), 1u) << "a parked job counts as queued";
  WorkPool::Resume resume = jobs.resume();
  resume();
  resume();  // only the first call counts
  EXPECT_EQ(jobs.wait_for(3), "pqp");
  pool.submit("1", jobs.record('r'));
  EXPECT_EQ(jobs.wait_for(4), "pqpr");
}

TEST(WorkPool, ParkedJobsRunAgainInTheOrderTheyCameAndACancelledOneNever) {
  Jobs jobs;
  WorkPool pool(1, 8);
  for (char name : {'a', 'b', 'c'}) pool.submit("1", jobs.parking(name));
  ASSERT_EQ(jobs.wait_for(3), "abc");
  pool.submit("1", jobs.record('x', 1));
  ASSERT_EQ(jobs.wait_for(4), "abcx");
  pool.submit("1", jobs.record('y'));
  jobs.resume_of('c')();
  jobs.resume_of('b')();
  EXPECT_TRUE(jobs.resume_of('a').cancel()) << "parked";
  EXPECT_FALSE(jobs.resume_of('b').cancel()) << "resumed already";
  jobs.resume_of('a')();  // cancelled: nothing
  EXPECT_EQ(pool.queued(), 3u);
  jobs.open(1);
  EXPECT_EQ(jobs.wait_for(7), "abcxbcy") << "resumed ahead of the client's later job, in arrival order";
  EXPECT_EQ(pool.queued(), 0u);
}

TEST(WorkPool, AJobResumedBeforeItReturnsRunsAgain) {
  Jobs jobs;
  WorkPool pool(1, 4);
  int runs = 0;
  WorkPool::Job first = jobs.record('a'), second = jobs.record('b');
  pool.submit("1", [&](const WorkPool::Resume& resume) {
    if (runs++ > 0) return second(resume);
    first(resume);
    resume();  // what it waits for came at once
    return Outcome::parked;
  });
  EXPECT_EQ(jobs.wait_for(2), "ab");
}

TEST(WorkPool, AParkedJobIsDroppedWithThePoolAndItsResumeThenDoesNothing) {
  Jobs jobs;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::optional<WorkPool::Resume> resume;
  {
    WorkPool pool(1, 4);
    WorkPool::Job record = jobs.record('p');
    pool.submit("1", [&, alive = std::move(alive)](const WorkPool::Resume& r) {
      resume = r;
      record(r);
      return Outcome::parked;
    });
    ASSERT_EQ(jobs.wait_for(1), "p");
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  (*resume)();
}

TEST(WorkPool, AJobThatThrowsCostsOnlyThatJob) {
  Jobs jobs;
  WorkPool pool(1, 4);
  ::testing::internal::CaptureStderr();
  pool.submit("1", [](const WorkPool::Resume&) -> Outcome { throw std::runtime_error("job failed"); });
  pool.submit("1", jobs.record('a'));
  EXPECT_EQ(jobs.wait_for(1), "a");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("job failed"), std::string::npos);
}

}  // namespace
}  // namespace ql::server
