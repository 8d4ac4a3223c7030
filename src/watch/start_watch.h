#pragma once
// Starting and stopping the watchers of a FileIndexer, with the choice of
// watcher open to tests.
#include <chrono>
#include <functional>
#include <memory>

#include "watch/dir_watcher.h"

namespace ql {
class FileIndexer;
}

namespace ql::watch {

// Each makes an unscheduled watcher, or throws when it cannot.
struct WatcherFactory {
  std::function<std::unique_ptr<DirWatcher>()> native;  // empty: none on this platform
  std::function<std::unique_ptr<DirWatcher>()> polling;
};

WatcherFactory default_watchers();

// One watcher per scan directory, in order, appended to indexer.observers: the
// native one where it can be set up, the polling one otherwise. A polling
// watcher that cannot be set up ends the call with its failure.
void start_watchers(FileIndexer& indexer, const WatcherFactory& factory);

// Stops every watcher, waiting a bounded time for each, and empties observers.
void stop_watchers(FileIndexer& indexer);

// How long stop_watchers waits for each watcher's thread to end.
constexpr std::chrono::milliseconds kStopWait{2000};

}  // namespace ql::watch
