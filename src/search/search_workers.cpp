#include "search/search_workers.h"

#include <algorithm>

namespace ql {

SearchWorkers::SearchWorkers(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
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

void SearchWorkers::serve(const std::stop_token& stop) {
  WaitableLock lock(mutex_);
  while (has_job_.wait(lock.native(), stop, [this]() REQUIRES(mutex_) { return !jobs_.empty(); }))
    take_parts(*jobs_.front(), lock);
}

}  // namespace ql
