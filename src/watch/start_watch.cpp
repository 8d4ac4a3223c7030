/*
 * Sets up one watcher for each scan directory of a FileIndexer and takes them down again.
 * start_watchers tries the native factory first and turns to the polling one when that yields
 * nothing; either way a watcher is given its handler by schedule before it is started. The running
 * watchers are kept in indexer.observers, which stop_watchers works through in order and then
 * clears.
 */
#include "watch/start_watch.h"

#include <string>

#include "index/file_indexer.h"
#include "platform/console.h"
#include "watch/dir_event_handler.h"
#include "watch/inotify_watcher.h"
#include "watch/polling_watcher.h"

namespace ql::watch {
namespace {

std::unique_ptr<EventHandler> make_handler(FileIndexer& indexer, const std::string& dir) {
  return std::make_unique<DirEventHandler>(index_target(indexer), dir);
}

// Whatever goes wrong, the caller falls back to polling, so nothing is reported.
std::unique_ptr<DirWatcher> try_native(const WatcherFactory& factory, FileIndexer& indexer,
                                       const std::string& dir) {
  if (!factory.native) return nullptr;
  try {
    std::unique_ptr<DirWatcher> watcher = factory.native();
    watcher->schedule(make_handler(indexer, dir), dir);
    watcher->start();
    return watcher;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

WatcherFactory default_watchers() {
  return {[] { return std::make_unique<InotifyWatcher>(); },
          [] { return std::make_unique<PollingWatcher>(); }};
}

void start_watchers(FileIndexer& indexer, const WatcherFactory& factory) {
  for (const std::string& dir : indexer.config().scan_dirs) {
    std::unique_ptr<DirWatcher> watcher = try_native(factory, indexer, dir);
    if (!watcher) {
      watcher = factory.polling();
      // The handler made for the native attempt was handed over to that watcher, so the polling
      // one needs a handler of its own.
      watcher->schedule(make_handler(indexer, dir), dir);
      watcher->start();
    }
    indexer.observers.push_back(std::move(watcher));
  }
  console_line("目录监听已启动");
}

void stop_watchers(FileIndexer& indexer) {
  for (const std::unique_ptr<Watcher>& watcher : indexer.observers) {
    try {
      watcher->stop();
    } catch (...) {
      continue;  // a watcher that cannot be stopped is not waited for
    }
    // An exception from one join is swallowed so that the remaining watchers are still stopped and
    // the list is still cleared.
    try {
      watcher->join(kStopWait);
    } catch (...) {
    }
  }
  indexer.observers.clear();
}

}  // namespace ql::watch

namespace ql {

void FileIndexer::start_watch() { watch::start_watchers(*this, watch::default_watchers()); }

void FileIndexer::stop_watch() { watch::stop_watchers(*this); }

}  // namespace ql
