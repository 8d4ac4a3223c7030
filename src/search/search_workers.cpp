#include "search/search_workers.h"

#include <algorithm>

namespace ql {

SearchWorkers::SearchWorkers(unsigned helpers) {
  try {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
  } catch (...) {
    stop();
    throw;
  }
}

SearchWorkers::~SearchWorkers() { stop(); }

void SearchWorkers::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  has_job_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void SearchWorkers::take_parts(Job& job, WaitableLock& lock) {
  // Parts are claimed under the lock: a search has a handful of them, each of
  // milliseconds, so the lock is taken a handful of times.
  while (job.next < job.parts) {
    size_t i = job.next++;
    if (job.next == job.parts) std::erase(jobs_, &job);
    lock.native().unlock();
    std::exception_ptr failure;
    try {
      (*job.part)(i);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.native().lock();
    if (failure && !job.failure) job.failure = failure;
    if (++job.finished == job.parts) job_done_.notify_all();
  }
}

void SearchWorkers::run(size_t parts, const std::function<void(size_t)>& part) {
  Job job{&part, parts, 0, 0, nullptr};
  WaitableLock lock(mutex_);
  jobs_.push_back(&job);
  has_job_.notify_all();
  take_parts(job, lock);
  job_done_.wait(lock.native(), [&]() REQUIRES(mutex_) { return job.finished == job.parts; });
  if (job.failure) std::rethrow_exception(job.failure);
}

void SearchWorkers::serve() {
  WaitableLock lock(mutex_);
  for (;;) {
    has_job_.wait(lock.native(), [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    take_parts(*jobs_.front(), lock);
  }
}

}  // namespace ql
