#pragma once
// Stand-ins for a kernel under pressure, wrapped around the real instance.
#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <stdexcept>

#include "platform/inotify.h"
#include "platform/thread_safety.h"

namespace ql::watch::testing {

// Refuses watches beyond a budget with ENOSPC, as a full watch table does.
class BudgetInotify : public InotifyApi {
 public:
  BudgetInotify(std::unique_ptr<InotifyApi> real, int budget) : real_(std::move(real)), budget_(budget) {}
  int add_watch(const std::string& path, uint32_t mask) override {
    MutexLock lock(mutex_);
    if (budget_ <= 0) return -ENOSPC;
    int wd = real_->add_watch(path, mask);
    if (wd >= 0 && held_.insert(wd).second) --budget_;  // watching a directory again costs nothing
    return wd;
  }
  void remove_watch(int wd) override { real_->remove_watch(wd); }
  void wait(std::chrono::milliseconds timeout, std::vector<InotifyEvent>& out) override {
    real_->wait(timeout, out);
  }
  void wake() override { real_->wake(); }

 private:
  std::unique_ptr<InotifyApi> real_;
  Mutex mutex_;  // a tree is watched on several threads
  int budget_ GUARDED_BY(mutex_);
  std::set<int> held_ GUARDED_BY(mutex_);
};

// Throws away every n-th batch of events and reports a queue overflow instead.
class LossyInotify : public InotifyApi {
 public:
  LossyInotify(std::unique_ptr<InotifyApi> real, int every) : real_(std::move(real)), every_(every) {}
  int add_watch(const std::string& path, uint32_t mask) override { return real_->add_watch(path, mask); }
  void remove_watch(int wd) override { real_->remove_watch(wd); }
  void wait(std::chrono::milliseconds timeout, std::vector<InotifyEvent>& out) override {
    size_t before = out.size();
    real_->wait(timeout, out);
    if (out.size() == before || ++batches_ % every_ != 0) return;
    out.resize(before);
    out.push_back({-1, IN_Q_OVERFLOW, 0, {}});
  }
  void wake() override { real_->wake(); }

 private:
  std::unique_ptr<InotifyApi> real_;
  int every_;
  int batches_ = 0;
};

}  // namespace ql::watch::testing

namespace ql::watch::testing {

// Loses the first batch of events that arrives once armed, and throws instead.
class ThrowingInotify : public InotifyApi {
 public:
  ThrowingInotify(std::unique_ptr<InotifyApi> real, std::atomic<bool>& armed)
      : real_(std::move(real)), armed_(armed) {}
  int add_watch(const std::string& path, uint32_t mask) override { return real_->add_watch(path, mask); }
  void remove_watch(int wd) override { real_->remove_watch(wd); }
  void wait(std::chrono::milliseconds timeout, std::vector<InotifyEvent>& out) override {
    size_t before = out.size();
    real_->wait(timeout, out);
    if (out.size() == before || !armed_.exchange(false)) return;
    out.resize(before);
    throw std::runtime_error("injected failure");
  }
  void wake() override { real_->wake(); }

 private:
  std::unique_ptr<InotifyApi> real_;
  std::atomic<bool>& armed_;
};

}  // namespace ql::watch::testing
