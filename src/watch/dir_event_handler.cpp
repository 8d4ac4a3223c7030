/*
 * Translates watcher events into upserts and removals on an index target, and answers from a
 * snapshot which files the index holds under a directory. Directory events are dropped, so the
 * index changes only through events for files. A small adapter forwards the abstract target's
 * calls to the real indexer.
 */
#include "watch/dir_event_handler.h"

#include <utility>

#include "index/file_indexer.h"
#include "platform/paths.h"

namespace ql::watch {
namespace {

class FileIndexerTarget : public IndexTarget {
 public:
  explicit FileIndexerTarget(FileIndexer& indexer) : indexer_(indexer) {}
  void upsert_file(const std::string& path) override { indexer_.upsert_file(path); }
  void remove_file(const std::string& path) override { indexer_.remove_file(path); }
  IndexSnapshot snapshot() const override { return indexer_.snapshot(); }

 private:
  // Not owned: the indexer must outlive this target and the handler that holds it.
  FileIndexer& indexer_;
};

}  // namespace

std::unique_ptr<IndexTarget> index_target(FileIndexer& indexer) {
  return std::make_unique<FileIndexerTarget>(indexer);
}

DirEventHandler::DirEventHandler(std::unique_ptr<IndexTarget> target, std::string scan_dir)
    : target_(std::move(target)), scan_dir_(std::move(scan_dir)) {}

void DirEventHandler::dispatch(const FileEvent& event) {
  if (event.is_directory) return;
  switch (event.kind) {
    case EventKind::created:
    case EventKind::modified:
      target_->upsert_file(event.src);
      break;
    case EventKind::moved:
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
  target_->snapshot().for_each([&](const FileMetaPtr& record) {
    // The path is copied into the result, which stays valid after the temporary snapshot is gone.
    if (path_within(record->abs_path(), dir))
      files.push_back({std::string(record->abs_path()), record->size(), record->modify_time()});
  });
  return files;
}

}  // namespace ql::watch
