#pragma once
// Turns one scan directory's change events into index updates.
#include <memory>
#include <string>
#include <vector>

#include "index/snapshot.h"
#include "watch/event_handler.h"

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
  virtual IndexSnapshot snapshot() const = 0;
};

std::unique_ptr<IndexTarget> index_target(FileIndexer& indexer);

class DirEventHandler : public EventHandler {
 public:
  DirEventHandler(std::unique_ptr<IndexTarget> target, std::string scan_dir);

  void dispatch(const FileEvent& event) override;
  std::vector<KnownFile> known_files(const std::string& dir) override;

  const std::string& scan_dir() const { return scan_dir_; }

 private:
  std::unique_ptr<IndexTarget> target_;
  std::string scan_dir_;
};

}  // namespace ql::watch
