#pragma once
// Directory listing for the watchers: the platform calls (readdir, fstatat)
// wrapped once, classifying entries the way the initial scan does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql::watch {

enum class EntryKind {
  file,       // anything that is not a directory: regular file, link to a file, broken link ...
  directory,  // a real directory; entered
  dir_link,   // a symbolic link to a directory: neither handed over nor entered
};

// What a watcher compares between two looks at an entry.
struct EntryStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const EntryStatus&) const = default;
};

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::file;
  EntryStatus status;  // filled only when asked for
};

enum class ListOutcome { listed, gone, unreadable };

// Lists `dir` in the order the file system gives. With `with_status`, files are
// queried with links followed (a broken link: the link itself). Entries that
// vanish while being listed are left out.
ListOutcome list_directory(const std::string& dir, bool with_status, std::vector<DirEntry>& out);

// Whether anything (a broken link included) exists at `path`.
bool path_exists(const std::string& path);

// The status of a file at `path`, links followed; false when it cannot be read.
bool file_status(const std::string& path, EntryStatus& out);

std::string join_path(const std::string& dir, const std::string& name);

// Whether `path` equals `dir` or lies under it.
bool path_under(std::string_view path, std::string_view dir);

}  // namespace ql::watch
