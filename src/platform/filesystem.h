#pragma once
// File-system services for the index: file status and a top-down directory walk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct FileStatus {
  bool regular = false;
  bool directory = false;
  bool symlink = false;    // only ever set by lstat_path
  int64_t size = 0;        // bytes
  double modify_time = 0;  // seconds since the epoch
  double change_time = 0;  // status-change time, seconds since the epoch
  int64_t modify_time_ns = 0;  // modify_time exactly, in nanoseconds, for cache validators
};

// Status with symbolic links followed; nothing when the file cannot be looked at.
std::optional<FileStatus> stat_path(const std::string& path);
// Status of the entry itself (a symbolic link is not followed).
std::optional<FileStatus> lstat_path(const std::string& path);
// Status of an open file descriptor.
std::optional<FileStatus> stat_open_file(int fd);

// "dir/name", without doubling the separator when dir is the root "/".
std::string join_path(std::string_view dir, std::string_view name);

// What a directory listing says about an entry that is not a directory.
enum class EntryKind : uint8_t {
  kRegular,  // a regular file itself, not a link
  kSymlink,  // a link to a file, a broken link or a link loop
  kOther,    // pipes, sockets, devices, entries that vanished while listed
};

struct FileEntry {
  std::string name;
  EntryKind kind;
};

// Receives one directory of the walk with its non-directory entries in listing
// order; returns false to end the whole walk.
using WalkVisitor = std::function<bool(const std::string& dir, const std::vector<FileEntry>& files)>;

// Depth-first, top-down walk: a directory is visited before its subdirectories,
// which are entered in listing order, each completely before the next. Links to
// directories are neither entered nor reported; directories that cannot be
// listed are skipped silently.
void walk_top_down(const std::string& root, const WalkVisitor& visit);

}  // namespace ql
