#pragma once
// The polling watcher's picture of a directory tree, and the differences between
// two pictures expressed as change events.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "watch/event_handler.h"

namespace ql::watch {

struct TreeState {
  // Directories in top-down walk order, each with its files and subdirectories
  // sorted by name (symbolic links to directories left out, as the scan does).
  std::vector<std::pair<std::string, std::vector<DirEntry>>> dirs;

  size_t file_count() const;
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
// missing root gives an empty tree. Stops early, incomplete, once `stop` is set.
TreeState read_tree(const std::string& root, const TreeState& previous, const std::atomic<bool>& stop);

// The events that turn `before` into `after`: deletions first, then moves (paired
// by device and inode), creations and modifications in walk order.
std::vector<FileEvent> diff_trees(const TreeState& before, const TreeState& after);

}  // namespace ql::watch
