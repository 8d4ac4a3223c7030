#include "server/work_pool.h"

#include "platform/console.h"
#include "platform/resources.h"

namespace ql::server {

WorkPool::WorkPool(unsigned threads, std::size_t queue_limit) : queue_limit_(queue_limit) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  has_work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::optional<WorkPool::Ticket> WorkPool::submit(Job job) {
  {
    MutexLock lock(mutex_);
    if (queue_.size() >= queue_limit_ || !waiting_.empty()) {
      Ticket ticket = next_ticket_++;
      waiting_.emplace(ticket, std::move(job));
      return ticket;
    }
    queue_.push_back(std::move(job));
  }
  has_work_.notify_one();
  return std::nullopt;
}

bool WorkPool::withdraw(Ticket ticket) {
  MutexLock lock(mutex_);
  return waiting_.erase(ticket) == 1;
}

std::size_t WorkPool::queued() const {
  MutexLock lock(mutex_);
  return queue_.size() + waiting_.size();
}

void WorkPool::work() {
  lower_thread_priority();
  for (;;) {
    Job job;
    bool promoted = false;
    {
      WaitableLock lock(mutex_);
      has_work_.wait(lock.native(), [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (!waiting_.empty()) {
        queue_.push_back(std::move(waiting_.begin()->second));
        waiting_.erase(waiting_.begin());
        promoted = true;
      }
    }
    if (promoted) has_work_.notify_one();  // a sleeping worker may take it before this one is done
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; one that escapes costs that job only.
      notice_line("后台任务失败: " + describe_current_exception());
    }
  }
}

}  // namespace ql::server
