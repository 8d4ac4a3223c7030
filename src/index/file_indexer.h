#pragma once
// The in-memory index of image files under the scan directories, keyed by real
// path and iterated in the order in which keys were first stored.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "index/file_meta.h"
#include "index/folder.h"
#include "index/record_table.h"
#include "index/scan_progress.h"
#include "index/snapshot.h"
#include "index/watcher.h"
#include "platform/filesystem.h"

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

  // Walks every scan directory into the index and prints the summary line;
  // ticks `progress`, when given, for each directory and file.
  void initial_scan(ScanProgress* progress = nullptr);

  // Admits, refreshes or drops one file; prints its failure line, never throws.
  void upsert_file(const std::string& path);
  // Drops the record of one file, which may no longer exist; never throws.
  void remove_file(const std::string& path);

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

  // Internal operations, public so that tests can reach them.
  struct RootMatch {
    int index;             // position in scan_dirs
    std::string_view dir;  // that scan directory, owned by the configuration
  };
  bool is_image(std::string_view path) const;
  bool _under_roots(const std::string& path) const;
  std::optional<RootMatch> match_root(const std::string& path) const;
  bool _filter_ok(const std::string& path) const;
  bool memory_ok() const;
  double current_memory_mb() const;
  FileMetaPtr _build_meta(const std::string& path) const;

 private:
  // Threads that list directories ahead of the scan; the listing is bound by the
  // kernel's caches, and threads beyond the cores only contend for them.
  static constexpr unsigned kMaxWalkThreads = 4;

  // A directory as the scan visits it.
  struct ScanDir {
    std::string real_path;
    FolderPtr folder;  // shared by the records of its files
  };

  std::optional<RootMatch> match_real(std::string_view real) const;
  bool size_ok(const FileStatus& status) const;
  // `folder`: one that the caller already holds for this directory, or nullptr.
  FileMetaPtr build_meta(const std::string& path, std::string_view real, const FileStatus& status,
                         const RootMatch& root, const FolderPtr& folder) const;
  // upsert_file from step 3 on, for a path whose real path, status and extension
  // test (`image`) are known.
  void upsert_resolved(const std::string& path, std::string_view real, const FileStatus& status, bool image,
                       const FolderPtr& folder);
  // The scan's view of one entry: a regular file in a real directory needs no
  // path resolution, and one that is not an image needs no status call either.
  void upsert_entry(const std::string& path, const ScanDir& dir, const DirEntry& entry);
  void scan_root(const std::string& root, int64_t& total, ScanProgress* progress);
  void remove_key(std::string_view real);
  void store(FileMetaPtr record);

  const AppConfig& config_;
  std::set<std::string, std::less<>> image_formats_set;
  mutable FolderCache folders_;  // thread-safe on its own; records built by const callers use it too
  mutable std::mutex index_lock;
  mutable RecordTable index;  // guarded by index_lock; snapshot() rebuilds changed chunks in it
  std::atomic<bool> scan_paused_due_to_memory{false};  // only ever goes from false to true
};

}  // namespace ql
