#pragma once
// The in-memory index of image files under the scan directories, keyed by real
// path and iterated in the order in which keys were first stored, and the
// progress line of its initial scan.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "index/file_meta.h"
#include "index/record_table.h"
#include "platform/filesystem.h"
#include "platform/thread_safety.h"

namespace ql {

// The progress line of a long initial scan: directories and files seen so far,
// images admitted and files per second, redrawn in place a few times a second
// and erased before the summary line.
// Often enough to look alive, seldom enough that drawing costs the scan nothing.
constexpr std::chrono::milliseconds kProgressRedrawInterval{250};
// Reading the clock costs more than handling a skipped file; once per this many
// entries keeps it out of the per-file cost.
constexpr int64_t kEntriesPerClockCheck = 256;

class ScanProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Draws the line over the previous one; empty text erases it.
  using Draw = std::function<void(std::string_view)>;
  // The number of images admitted so far; asked only when a line is drawn.
  using ImageCount = std::function<int64_t()>;

  explicit ScanProgress(Draw draw, Clock clock = std::chrono::steady_clock::now);

  // Starts the rate's clock; nothing is drawn in the first redraw interval.
  void begin(ImageCount images);
  void directory_entered() {
    ++directories_;
    if (++entries_ % kEntriesPerClockCheck == 0) tick();
  }
  void file_seen() {
    ++files_;
    if (++entries_ % kEntriesPerClockCheck == 0) tick();
  }
  // Erases the line, if one was drawn.
  void finish();

 private:
  void tick();

  Draw draw_;
  Clock clock_;
  ImageCount images_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point next_draw_;
  int64_t directories_ = 0;
  int64_t files_ = 0;
  int64_t entries_ = 0;
  bool drawn_ = false;
};

// A progress line on standard error when it is a terminal; nothing otherwise,
// so that logs and pipes get the console lines alone.
std::unique_ptr<ScanProgress> terminal_scan_progress();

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
  FileIndexer(const FileIndexer&) = delete;
  FileIndexer& operator=(const FileIndexer&) = delete;

  // Walks every scan directory into the index and prints the summary line;
  // ticks `progress`, when given, for each directory and file.
  void initial_scan(ScanProgress* progress = nullptr);

  // Admits, refreshes or drops one file; prints its failure line, never throws.
  void upsert_file(const std::string& path);
  // Drops the record of one file, which may no longer exist; never throws.
  void remove_file(const std::string& path);

  // Not const: the chunks changed since the last snapshot are rebuilt here, under the lock.
  IndexSnapshot snapshot() EXCLUDES(index_lock);
  BasicStats basic_stats() const EXCLUDES(index_lock);
  MemoryStatus memory_status() const;

  const AppConfig& config() const { return config_; }
  // Whether the extension after the last dot of the last component is one of image_formats.
  bool is_image(std::string_view path) const;

 private:
  // Threads that list directories ahead of the scan; the listing is bound by the
  // kernel's caches, and threads beyond the cores only contend for them.
  static constexpr unsigned kMaxWalkThreads = 4;

  // A directory as the scan visits it.
  struct ScanDir {
    std::string real_path;
    FolderPtr folder;  // shared by the records of its files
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
  // no status call either.
  void upsert_entry(const std::string& path, const ScanDir& dir, const DirEntry& entry);
  void scan_root(const std::string& root, int64_t& total, ScanProgress* progress);
  void remove_key(std::string_view real) EXCLUDES(index_lock);
  void store(FileMetaPtr record) EXCLUDES(index_lock);

  const AppConfig& config_;
  std::set<std::string, std::less<>> image_formats_set;
  FolderCache folders_;  // thread-safe on its own
  mutable Mutex index_lock;
  RecordTable index GUARDED_BY(index_lock);            // snapshot() rebuilds changed chunks in it
  std::atomic<bool> scan_paused_due_to_memory{false};  // only ever goes from false to true
};

}  // namespace ql
