#pragma once
// The watchers of the scan directories, one each, and the handler that turns a
// directory's change events into index updates. The index knows nothing of them:
// whoever owns the index starts them and ends them before the index goes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/record_table.h"
#include "watch/dir_watcher.h"

namespace ql {
class FileIndexer;
}

namespace ql::watch {

// The part of the index the handler updates; a seam for tests.
class IndexTarget {
 public:
  virtual ~IndexTarget() = default;
  virtual void upsert_file(const std::string& path) = 0;
  virtual void remove_file(const std::string& path) = 0;
  virtual IndexSnapshot snapshot() = 0;
};

// Turns one scan directory's change events into index updates.
class DirEventHandler : public EventHandler {
 public:
  explicit DirEventHandler(std::unique_ptr<IndexTarget> target);

  void dispatch(const FileEvent& event) override;
  std::vector<KnownFile> known_files(const std::string& dir) override;

 private:
  std::unique_ptr<IndexTarget> target_;
};

// Each makes an unscheduled watcher, or throws when it cannot.
struct WatcherFactory {
  std::function<std::unique_ptr<DirWatcher>()> native;  // empty: none on this platform
  std::function<std::unique_ptr<DirWatcher>()> polling;
};

WatcherFactory default_watchers();

// How long stop() waits for each watcher's thread to end.
constexpr std::chrono::milliseconds kStopWait{2000};

// The running watchers of an index's scan directories. They call into the index
// from their own threads: destroy them before the index.
class Watchers {
 public:
  Watchers() = default;
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // One watcher per scan directory, in order: the native one where it can be set
  // up, the polling one otherwise; then prints that watching has started. A
  // polling watcher that cannot be set up ends the call with its failure, and
  // the watchers started before it keep running.
  void start(FileIndexer& indexer, const WatcherFactory& factory = default_watchers());

  // Stops every watcher, waiting a bounded time for each, and forgets them.
  void stop();

  const std::vector<std::unique_ptr<DirWatcher>>& all() const { return watchers_; }

 private:
  std::vector<std::unique_ptr<DirWatcher>> watchers_;
};

}  // namespace ql::watch
