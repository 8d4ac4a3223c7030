#pragma once
// The native watcher on Linux: one inotify watch per directory of the tree,
// added to every directory that appears later. When it can no longer see
// everything (watch limit reached, its root gone) it turns into a polling
// watcher for the rest of its life, after bringing the index level.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/inotify.h"
#include "watch/dir_watcher.h"
#include "watch/polling_watcher.h"
#include "watch/watch_table.h"

namespace ql::watch {

// The two halves of a rename arrive back to back; a reader may see the first
// before the kernel has queued the second, but not much longer than that.
constexpr std::chrono::milliseconds kMoveGrace{50};

// Says once per process, on standard error, that the kernel's watch limit made
// a watcher poll, and which setting raises the limit.
void note_watch_limit_reached();
void TEST_reset_watch_limit_notice();

class InotifyWatcher : public DirWatcher {
 public:
  using ApiFactory = std::function<std::unique_ptr<InotifyApi>()>;

  // Opens the instance; throws when it cannot be created.
  explicit InotifyWatcher(const ApiFactory& open = open_inotify,
                          std::chrono::milliseconds fallback_interval = kPollInterval);

  // Whether it has turned into a polling watcher.
  bool polling() const { return polling_.load(); }

 private:
  // How the files of a directory that comes into view are reported.
  enum class Report { created, moved, collect };
  struct PendingMove {
    uint32_t cookie;
    std::string src;
    bool is_dir;
  };

  // Watches every directory of the tree; throws when one cannot be watched for
  // want of resources (the watch limit), or the root cannot be watched at all.
  void watch(std::unique_ptr<EventHandler> handler) override;
  void run() override;
  WatchThread& thread() override { return thread_; }
  // Watches and index made level again; once polling, the poller's first pass does that.
  void recover() override {
    if (!lost_sight_) rescan();
  }
  void interrupt() override { api_->wake(); }

  void handle_batch(const std::vector<InotifyEvent>& batch);
  void handle(const InotifyEvent& event);
  void handle_self(const InotifyEvent& event);
  void handle_child(const InotifyEvent& event, const std::string& path);
  PendingMove take_pending();
  void moved_away(const PendingMove& move);
  void moved_within(const PendingMove& move, const std::string& dest);
  // The watch descriptor or the negated errno; notes a reached watch limit.
  int add_watch(const std::string& dir);
  void forget_subtree(const std::string& dir);
  // Reports the recorded files under `dir` that are no longer there.
  void report_gone(const std::string& dir);
  // Watches every directory of the tree; false when the watch limit was hit.
  bool watch_tree();
  // Watches `dir` and everything below it; false when the watch limit was hit.
  bool adopt(const std::string& dir, Report report, const std::string& old_dir = {},
             FoundFiles* found = nullptr);
  bool watch_one(const std::string& dir, const std::string& old_dir, Report report, FoundFiles* found,
                 std::vector<std::pair<std::string, std::string>>& queue);
  void rescan();
  void report(EventKind kind, bool is_dir, const std::string& src, const std::string& dest = {});
  void run_polling();

  std::unique_ptr<InotifyApi> api_;
  std::chrono::milliseconds fallback_interval_;
  std::unique_ptr<EventHandler> handler_;
  int root_wd_ = -1;
  WatchTable table_;
  std::optional<PendingMove> pending_;
  bool lost_sight_ = false;  // set when the tree can no longer be watched whole
  std::atomic<bool> polling_{false};
  bool last_in_batch_ = false;  // whether last_event_ came from the batch being handled
  FileEvent last_event_;
  WatchThread thread_;  // last: the thread ends before what it reads
};

}  // namespace ql::watch
