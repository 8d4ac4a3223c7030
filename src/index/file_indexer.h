#pragma once
// The in-memory index of image files under the scan directories, keyed by real
// path and iterated in the order in which keys were first stored. It says what it
// does through an observer and a failure callback; showing it is its owner's part.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "index/file_meta.h"
#include "index/record_table.h"
#include "index/search_source.h"
#include "platform/thread_safety.h"
#include "platform/tree_walk.h"

namespace ql {

// Told of the initial scan's progress as it goes, on the scanning thread; whoever
// shows it (the start-up sequence) implements it.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void directory_entered() {}
  virtual void file_seen() {}
  // The memory limit was reached: the scan stops after this call.
  virtual void paused_for_memory() {}
};

// What the initial scan found, for its summary.
struct ScanTotals {
  int64_t images_count = 0;
  int64_t files_seen = 0;
  int64_t total_size = 0;        // bytes
  double process_memory_mb = 0;  // unrounded
};

// Which change to the index failed, for the failure's console line.
enum class IndexChange { upsert, removal };
// Told of a file the index could not update; called on the updating thread.
using IndexFailure =
    std::function<void(IndexChange change, const std::string& path, std::string_view reason)>;

class FileIndexer : public SearchSource {
 public:
  // `failure`, when given, is told of each file that could not be updated.
  explicit FileIndexer(const AppConfig& config, IndexFailure failure = {});
  FileIndexer(const FileIndexer&) = delete;
  FileIndexer& operator=(const FileIndexer&) = delete;

  // Walks every scan directory into the index; tells `observer`, when given, of
  // each directory and file and of a pause at the memory limit.
  ScanTotals initial_scan(ScanObserver* observer = nullptr);

  // Admits, refreshes or drops one file; reports a failure, never throws.
  void upsert_file(const std::string& path);
  // Drops the record of one file, which may no longer exist; never throws.
  void remove_file(const std::string& path);

  // Not const: the chunks changed since the last snapshot are rebuilt here, under the lock.
  IndexSnapshot snapshot() EXCLUDES(index_lock) override;
  BasicStats basic_stats() const EXCLUDES(index_lock) override;
  MemoryStatus memory_status() const override;

  const AppConfig& config() const { return config_; }
  // Whether the extension after the last dot of the last component is one of image_formats.
  bool is_image(std::string_view path) const;

 private:
  // A directory as the scan visits it.
  struct ScanDir {
    std::string real_path;
    FolderPtr folder;  // shared by the records of its files
  };

  // What the scan does with one entry of a directory when its turn comes, decided
  // on the thread that listed the directory: everything but the index's own state.
  struct PreparedFile {
    enum class Action : uint8_t { nothing, store, remove, upsert_path, fail };
    Action action = Action::nothing;
    FileMetaPtr record;  // store
    std::string name;    // the entry's name, but for store and nothing
    std::string reason;  // fail
  };
  struct PreparedDir {
    ScanDir dir;
    std::vector<PreparedFile> files;  // one per file entry, in listing order
  };

  struct RootMatch {
    int index;             // position in scan_dirs
    std::string_view dir;  // that scan directory, owned by the configuration
  };

  std::optional<RootMatch> match_real(std::string_view real) const;
  bool size_ok(const FileStatus& status) const;
  bool memory_ok() const;
  double current_memory_mb() const;
  // `folder`: one that the caller already holds for this directory, or nullptr.
  FileMetaPtr build_meta(const std::string& path, std::string_view real, const FileStatus& status,
                         const RootMatch& root, const FolderPtr& folder);
  // upsert_file from step 3 on, for a path whose real path, status and extension
  // test (`image`) are known.
  void upsert_resolved(const std::string& path, std::string_view real, const FileStatus& status, bool image,
                       const FolderPtr& folder);
  // The scan's view of one entry, after the scan's memory check: a regular file in
  // a real directory needs no path resolution, and one that is not an image needs
  // no status call either. Needs no lock and touches no index state.
  PreparedFile prepare_entry(const std::string& path, const ScanDir& dir, const DirEntry& entry);
  // Carries out what prepare_entry decided, in the entry's turn.
  void upsert_entry(const std::string& dir_path, const ScanDir& dir, PreparedFile& prepared);
  ScanDir scan_dir(const std::string& root, const std::string& real_root, const WalkedDir& dir);
  PreparedDir prepare_dir(const std::string& root, const std::string& real_root, const WalkedDir& dir);
  void scan_root(const std::string& root, int64_t& total, ScanObserver* observer);
  void report_failure(IndexChange change, const std::string& path, std::string_view reason) const;
  void remove_key(std::string_view real) EXCLUDES(index_lock);
  void store(FileMetaPtr record) EXCLUDES(index_lock);

  const AppConfig& config_;
  const IndexFailure failure_;
  std::set<std::string, std::less<>> image_formats_set;
  FolderCache folders_;  // thread-safe on its own
  mutable Mutex index_lock;
  RecordTable index GUARDED_BY(index_lock);            // snapshot() rebuilds changed chunks in it
  std::atomic<bool> scan_paused_due_to_memory{false};  // only ever goes from false to true
};

}  // namespace ql
