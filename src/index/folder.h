#pragma once
// The part of a record that all files of one directory share: the directory's
// real path and the name the records report as their dirname, with its lower-cased
// form. Stored once per directory instead of once per file.
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ql {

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

  std::mutex mutex_;
  std::unordered_map<std::string_view, FolderPtr> folders_;  // keys view the folders' own texts
  size_t sweep_at_ = kMinSweepSize;
};

}  // namespace ql
