#pragma once
// The watcher that works everywhere: it re-reads the tree at an interval and
// reports the differences. Its picture of a tree, and the reconciliation that
// brings the index level with a fresh reading, serve the native watcher too.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "watch/dir_watcher.h"

namespace ql::watch {

// The polling watcher's picture of a directory tree.
struct TreeState {
  // Directories in top-down walk order, each with its files and subdirectories
  // sorted by name (symbolic links to directories left out, as the scan does).
  std::vector<std::pair<std::string, std::vector<DirEntry>>> dirs;

  // Calls f(path, status) for every file.
  template <typename F>
  void for_each_file(F&& f) const {
    for (const auto& [dir, entries] : dirs)
      for (const DirEntry& entry : entries)
        if (entry.is_file()) f(join_path(dir, entry.name), entry.status);
  }
};

// Reads the tree under `root`. A directory that cannot be listed any more keeps
// the entries `previous` held for it: its files are not known to be gone. A
// missing root gives an empty tree. Stops early, incomplete, once a stop is requested.
TreeState read_tree(const std::string& root, const TreeState& previous, const std::stop_token& stop);

// The events that turn `before` into `after`: deletions first, then moves (paired
// by device and inode), creations and modifications in walk order.
std::vector<FileEvent> diff_trees(const TreeState& before, const TreeState& after);

// Brings the handler's side level with a fresh reading of a tree, after a watcher
// lost events: files that changed are reported created, files recorded but gone
// are reported deleted.
using FoundFiles = std::vector<std::pair<std::string, FileStatus>>;

void reconcile(EventHandler& handler, const std::string& root, const FoundFiles& found,
               const std::stop_token& stop);

// Often enough that a new file shows up within about a second; a pass over a
// large library costs a stat per file, so not much more often.
constexpr std::chrono::milliseconds kPollInterval{1000};

class PollingWatcher : public DirWatcher {
 public:
  explicit PollingWatcher(std::chrono::milliseconds interval = kPollInterval);

 private:
  // Reads the tree as it is now: changes from here on are reported.
  void watch(std::unique_ptr<EventHandler> handler) override;
  void run() override;
  WatchThread& thread() override { return thread_; }

  std::chrono::milliseconds interval_;
  std::unique_ptr<EventHandler> handler_;
  TreeState tree_;
  WatchThread thread_;  // last: the thread ends before what it reads
};

// One polling pass: reads the tree again, reports what changed and keeps the new
// reading. Shared with the native watcher once it has had to fall back.
void poll_once(EventHandler& handler, const std::string& root, TreeState& tree, const std::stop_token& stop);

}  // namespace ql::watch
