#pragma once
// Brings the handler's side level with a fresh reading of a tree, after a watcher
// lost events: files that changed are reported created, files recorded but gone
// are reported deleted.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "watch/event_handler.h"

namespace ql::watch {

using FoundFiles = std::vector<std::pair<std::string, FileStatus>>;

void reconcile(EventHandler& handler, const std::string& root, const FoundFiles& found,
               const std::atomic<bool>& stop);

}  // namespace ql::watch
