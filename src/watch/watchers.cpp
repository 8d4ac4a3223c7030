#include "watch/watchers.h"

#include <string>
#include <utility>

#include "index/file_indexer.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "watch/inotify_watcher.h"
#include "watch/polling_watcher.h"

namespace ql::watch {
namespace {

class FileIndexerTarget : public IndexTarget {
 public:
  explicit FileIndexerTarget(FileIndexer& indexer) : indexer_(indexer) {}
  void upsert_file(const std::string& path) override { indexer_.upsert_file(path); }
  void remove_file(const std::string& path) override { indexer_.remove_file(path); }
  IndexSnapshot snapshot() override { return indexer_.snapshot(); }

 private:
  FileIndexer& indexer_;
};

std::unique_ptr<EventHandler> make_handler(FileIndexer& indexer) {
  return std::make_unique<DirEventHandler>(std::make_unique<FileIndexerTarget>(indexer));
}

// Whatever goes wrong, the caller falls back to polling, so nothing is reported.
std::unique_ptr<DirWatcher> try_native(const WatcherFactory& factory, FileIndexer& indexer,
                                       const std::string& dir) {
  if (!factory.native) return nullptr;
  try {
    std::unique_ptr<DirWatcher> watcher = factory.native();
    watcher->schedule(make_handler(indexer), dir);
    watcher->start();
    return watcher;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

DirEventHandler::DirEventHandler(std::unique_ptr<IndexTarget> target) : target_(std::move(target)) {}

void DirEventHandler::dispatch(const FileEvent& event) {
  // Only files reach the target, so the files below a moved directory need events of their own, as
  // diff_trees produces them.
  if (event.is_directory) return;
  switch (event.kind) {
    case EventKind::created:
    case EventKind::modified:
      target_->upsert_file(event.src);
      break;
    case EventKind::moved:
      // Removing first matters if both paths are equal: the upsert then has the last word and the
      // file stays indexed.
      target_->remove_file(event.src);
      target_->upsert_file(event.dest);
      break;
    case EventKind::deleted:
      target_->remove_file(event.src);
      break;
  }
}

std::vector<KnownFile> DirEventHandler::known_files(const std::string& dir) {
  std::vector<KnownFile> files;
  std::string path;
  target_->snapshot().for_each_row([&](const RecordChunk& chunk, size_t i) {
    path.clear();
    chunk.append_abs_path(i, path);
    if (path_within(path, dir)) files.push_back({path, chunk.sizes[i], chunk.modify_times[i]});
  });
  return files;
}

WatcherFactory default_watchers() {
  return {[] { return std::make_unique<InotifyWatcher>(); },
          [] { return std::make_unique<PollingWatcher>(); }};
}

// Destroys the watchers without going through stop and its kStopWait limit.
Watchers::~Watchers() = default;

void Watchers::start(FileIndexer& indexer, const WatcherFactory& factory) {
  for (const std::string& dir : indexer.config().scan_dirs) {
    std::unique_ptr<DirWatcher> watcher = try_native(factory, indexer, dir);
    if (!watcher) {
      // A failure from here on leaves start at once; watchers begun for earlier directories stay
      // in watchers_, where stop can still reach them.
      watcher = factory.polling();
      watcher->schedule(make_handler(indexer), dir);
      watcher->start();
    }
    watchers_.push_back(std::move(watcher));
  }
  console_line("目录监听已启动");
}

void Watchers::stop() {
  for (const std::unique_ptr<DirWatcher>& watcher : watchers_) {
    try {
      watcher->stop();
    } catch (...) {
      continue;  // a watcher that cannot be stopped is not waited for
    }
    // A failing join must not keep the watchers after it from being stopped.
    try {
      watcher->join(kStopWait);
    } catch (...) {
    }
  }
  watchers_.clear();
}

}  // namespace ql::watch
