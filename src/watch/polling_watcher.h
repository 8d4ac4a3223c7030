#pragma once
// The watcher that works everywhere: it re-reads the tree at an interval and
// reports the differences.
#include <chrono>
#include <memory>
#include <string>

#include "watch/dir_watcher.h"
#include "watch/tree_state.h"

namespace ql::watch {

// Often enough that a new file shows up within about a second; a pass over a
// large library costs a stat per file, so not much more often.
constexpr std::chrono::milliseconds kPollInterval{1000};

class PollingWatcher : public DirWatcher {
 public:
  explicit PollingWatcher(std::chrono::milliseconds interval = kPollInterval);
  ~PollingWatcher() override;

  // Reads the tree as it is now: changes from here on are reported.
  void schedule(std::unique_ptr<EventHandler> handler, const std::string& root) override;

 private:
  void run() override;

  std::chrono::milliseconds interval_;
  std::unique_ptr<EventHandler> handler_;
  TreeState tree_;
};

// One polling pass: reads the tree again, reports what changed and keeps the new
// reading. Shared with the native watcher once it has had to fall back.
void poll_once(EventHandler& handler, const std::string& root, TreeState& tree,
               const std::atomic<bool>& stop);

}  // namespace ql::watch
