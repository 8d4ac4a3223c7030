#pragma once
// The in-memory index of image files under the scan directories, keyed by real
// path and iterated in the order in which keys were first stored.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "index/file_meta.h"
#include "index/snapshot.h"
#include "index/watcher.h"

namespace ql {

struct BasicStats {
  int64_t images_count = 0;
  int64_t total_size = 0;  // bytes
};

struct MemoryStatus {
  double process_memory_mb = 0;  // rounded to two decimals
  int64_t max_memory_usage_mb = 0;
  bool scan_paused_due_to_memory = false;
};

class FileIndexer {
 public:
  explicit FileIndexer(const AppConfig& config);
  ~FileIndexer();
  FileIndexer(const FileIndexer&) = delete;
  FileIndexer& operator=(const FileIndexer&) = delete;

  // Walks every scan directory into the index and prints the summary line.
  void initial_scan();

  // Admits, refreshes or drops one file; prints its failure line, never throws.
  void _upsert_file(const std::string& path);
  // Drops the record of one file, which may no longer exist; never throws.
  void _remove_file(const std::string& path);

  IndexSnapshot snapshot() const;
  BasicStats basic_stats() const;
  MemoryStatus memory_status() const;

  // Defined by the watcher subsystem (watch/).
  void start_watch();
  void stop_watch();

  const AppConfig& config() const { return config_; }

  // The remaining members are the index subsystem's own; see file_indexer.cpp.
  // (Declared here so that the watcher can hold its observers in the indexer.)
  std::vector<std::unique_ptr<Watcher>> observers;

 private:
  const AppConfig& config_;
  // ... private state added by the index implementation
};

}  // namespace ql
