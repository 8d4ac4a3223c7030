#pragma once
// The record of one indexed file. Immutable once built: an update replaces the
// record whole, so the index and any number of snapshots share it safely.
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/thread_safety.h"

namespace ql {

// The part of a record that all files of one directory share: the directory's
// real path and the name the records report as their dirname, with its lower-cased
// form. Stored once per directory instead of once per file.
class Folder;
using FolderPtr = boost::intrusive_ptr<const Folder>;

class Folder {
 public:
  // `path`: the real path of the directory ("" for "/"); `name`: the dirname to report.
  static FolderPtr make(std::string_view path, std::string_view name);

  std::string_view path() const { return std::string_view(text_).substr(0, path_end_); }
  std::string_view name() const { return std::string_view(text_).substr(path_end_ + 1, name_size_); }
  // Unicode default lower-case form of name(); the same text when nothing changes.
  std::string_view lower_name() const;
  // path, '\0', name: what tells two folders apart.
  std::string_view key() const { return std::string_view(text_).substr(0, path_end_ + 1 + name_size_); }
  bool only_owner() const { return refs_.load(std::memory_order_acquire) == 1; }

  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

 private:
  Folder() = default;
  friend void intrusive_ptr_add_ref(const Folder* f) { f->refs_.fetch_add(1, std::memory_order_relaxed); }
  friend void intrusive_ptr_release(const Folder* f) {
    if (f->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
  }

  mutable std::atomic<uint32_t> refs_{0};
  uint32_t path_end_ = 0, name_size_ = 0;
  bool lower_differs_ = false;
  std::string text_;  // path, '\0', name, and the lower-cased name when it differs
};

// Hands out one Folder per (path, name), so that the records of a directory
// share it even when they are built one by one (watcher updates). Thread-safe.
class FolderCache {
 public:
  FolderPtr get(std::string_view path, std::string_view name);

 private:
  // Folders no record holds any more are dropped when the cache has doubled since
  // the last sweep; below this size sweeping is not worth a pass.
  static constexpr size_t kMinSweepSize = 1024;

  Mutex mutex_;
  // Its keys view the folders' own texts.
  std::unordered_map<std::string_view, FolderPtr> folders_ GUARDED_BY(mutex_);
  size_t sweep_at_ GUARDED_BY(mutex_) = kMinSweepSize;
};

class FileMeta;
// One heap block per record: the reference count, the fields and the texts.
using FileMetaPtr = boost::intrusive_ptr<const FileMeta>;

class FileMeta {
 public:
  struct Fields {
    std::string abs_path;     // real path, the index key
    std::string filename;     // last component of the path handed over
    std::string dirname;      // last component of that path's parent
    std::string file_format;  // lower-cased extension without the dot
    int64_t size = 0;         // bytes
    double modify_time = 0;   // seconds since the epoch
    double change_time = 0;   // status-change time, seconds since the epoch
    int root_index = -1;      // position in scan_dirs; -1 when no root matched
    std::string rel_path;     // real path relative to that scan directory
    // The folder of abs_path's directory and dirname, when the caller has one to
    // share; used only if it matches, else the record gets a folder of its own.
    FolderPtr folder;
  };

  static FileMetaPtr make(const Fields& fields);

  // The real path: the folder's path, the separator and the file's real name.
  std::string abs_path() const;
  bool abs_path_is(std::string_view path) const;
  void append_abs_path(std::string& out) const;
  std::string_view filename() const { return part(filename_begin_, filename_end_); }
  std::string_view dirname() const { return folder_->name(); }
  std::string_view file_format() const { return part(format_begin_, format_end_); }
  std::string rel_path() const;
  // Unicode default lower-case forms of filename and dirname, built once.
  std::string_view lower_filename() const { return part(lower_begin_, lower_end_); }
  std::string_view lower_dirname() const { return folder_->lower_name(); }
  const Folder& folder() const { return *folder_; }
  const FolderPtr& folder_ptr() const { return folder_; }
  // The last component of the real path.
  std::string_view real_name() const { return part(0, real_name_end_); }
  // False for an abs_path without a separator: it is the real name alone.
  bool has_folder_path() const { return has_folder_path_; }
  // Where rel_path begins in abs_path when it is its tail, else npos.
  size_t rel_path_start() const { return rel_in_abs_ ? rel_begin_ : std::string_view::npos; }

  int64_t size() const { return size_; }
  double file_size_mb() const { return static_cast<double>(size_) / 1048576.0; }
  double modify_time() const { return modify_time_; }
  double change_time() const { return change_time_; }
  int root_index() const { return root_index_; }

  // Derived on demand rather than stored: they cost memory on every record.
  // By fmt_time: empty for a time local time cannot show (a file dated far in the
  // future on tmpfs or NFS), so that one such file fails no page.
  std::string ctime() const;
  std::string mtime() const;

  FileMeta(const FileMeta&) = delete;
  FileMeta& operator=(const FileMeta&) = delete;

  // Equal when every field the record reports is equal, wherever each is stored.
  friend bool operator==(const FileMeta& a, const FileMeta& b);

 private:
  // Offsets into the texts that follow the record in its allocation: the real
  // name first, then only what is not already there (the file name handed over,
  // its lower-cased form, the format, the relative path when it is not the tail
  // of the real path). Names are at most 255 bytes, so most records hold little
  // more than one name.
  using Offset = uint16_t;
  FileMeta() = default;
  ~FileMeta() = default;
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view part(Offset begin, Offset end) const { return {text() + begin, size_t(end - begin)}; }
  friend void intrusive_ptr_add_ref(const FileMeta* r) { r->refs_.fetch_add(1, std::memory_order_relaxed); }
  friend void intrusive_ptr_release(const FileMeta* r) {
    if (r->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(r);
  }
  static void destroy(const FileMeta* r);

  mutable std::atomic<uint32_t> refs_{0};
  int32_t root_index_ = -1;
  FolderPtr folder_;
  int64_t size_ = 0;
  double modify_time_ = 0;
  double change_time_ = 0;
  Offset real_name_end_ = 0, filename_begin_ = 0, filename_end_ = 0, lower_begin_ = 0, lower_end_ = 0;
  Offset format_begin_ = 0, format_end_ = 0;
  // rel_path: text()[rel_begin_, rel_end_), or, when rel_in_abs_, abs_path() from rel_begin_ on.
  Offset rel_begin_ = 0, rel_end_ = 0;
  bool rel_in_abs_ = false;
  bool has_folder_path_ = true;  // false for an abs_path without a separator: it is the real name alone
};

// Whether `path` is `dir`, the separator and `name`; `name` alone without a dir.
bool path_joins(std::optional<std::string_view> dir, std::string_view name, std::string_view path);

// "%Y-%m-%d %H:%M:%S" in local time; the fraction of the second is dropped.
// Empty when local time cannot show the instant (out of range, not a number):
// the front end shows that as unknown.
std::string fmt_time(double seconds_since_epoch);

}  // namespace ql
