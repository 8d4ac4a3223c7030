#include "watch/polling_watcher.h"

#include <cerrno>
#include <system_error>

namespace ql::watch {

PollingWatcher::PollingWatcher(std::chrono::milliseconds interval) : interval_(interval) {}

PollingWatcher::~PollingWatcher() { shut_down(); }

void PollingWatcher::schedule(std::unique_ptr<EventHandler> handler, const std::string& root) {
  std::vector<DirEntry> probe;
  if (list_directory(root, false, probe) != ListOutcome::listed)
    throw std::system_error(errno ? errno : ENOENT, std::generic_category(), root);
  handler_ = std::move(handler);
  root_ = root;
  tree_ = read_tree(root_, TreeState{}, stop_flag());
}

void PollingWatcher::run() {
  while (sleep_for(interval_)) poll_once(*handler_, root_, tree_, stop_flag());
}

void poll_once(EventHandler& handler, const std::string& root, TreeState& tree,
               const std::atomic<bool>& stop) {
  TreeState next = read_tree(root, tree, stop);
  if (stop.load()) return;  // an interrupted reading is incomplete, not a mass deletion
  for (const FileEvent& event : diff_trees(tree, next)) {
    if (stop.load()) return;
    handler.dispatch(event);
  }
  tree = std::move(next);
}

}  // namespace ql::watch
