#pragma once
// The file system as the index, the watchers and the file endpoints see it:
// one status record, one directory listing, and whole files (the walk over a
// tree, built on the listing, is tree_walk's).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

enum class FileType : uint8_t { regular, directory, symlink, other };

// A file time as the kernel keeps it; seconds alone can lie far beyond what
// nanoseconds since the epoch in 64 bits could hold.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  double seconds() const { return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9; }
  bool operator==(const FileTime&) const = default;
};

struct FileStatus {
  FileType type = FileType::other;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;  // bytes
  FileTime modified;
  FileTime changed;  // status change
  bool regular() const { return type == FileType::regular; }
  bool directory() const { return type == FileType::directory; }
  // Same file, same content and same status as far as a change detector can tell.
  bool operator==(const FileStatus&) const = default;
};

// Status with symbolic links followed; nothing when the file cannot be looked at.
std::optional<FileStatus> stat_path(const std::string& path);
// Status of an open file; nothing when it cannot be read.
std::optional<FileStatus> stat_descriptor(int fd);
// Whether anything, a broken link included, exists at `path`.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);     // links followed
bool is_regular_file(const std::string& path);  // links followed

// What a directory listing says about an entry.
enum class EntryKind : uint8_t {
  regular,    // a regular file itself, not a link
  file_link,  // a link to anything but a directory, a broken link or a link loop
  other,      // pipes, sockets, devices
  directory,  // a real directory: entered by walks
  dir_link,   // a link to a directory: neither entered nor handed over
};

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  FileStatus status;  // filled (has_status) only when the listing was asked for it
  bool has_status = false;
  // Everything that is neither a directory nor a link to one counts as a file.
  bool is_file() const { return kind != EntryKind::directory && kind != EntryKind::dir_link; }
};

enum class ListOutcome { listed, gone, unreadable };

// Lists `dir` in the order the file system gives; entries that vanish while
// being listed are left out. With `with_status`, files get their status with
// links followed (a broken link: the link's own) and directories their own.
ListOutcome list_directory(const std::string& dir, bool with_status, std::vector<DirEntry>& out);

// What a listing of an open directory examines beyond the kinds of its entries.
struct ListRequest {
  bool all_status = false;  // every entry's status; entries that vanish meanwhile are left out
  const std::function<bool(std::string_view)>* status_for = nullptr;  // regular files chosen by name
  bool directories_only = false;  // real directories alone, nothing else examined
};

// Lists the directory open as `fd`, which stays open, into `out` from `used`
// on, which it advances: entries already there are overwritten, so that their
// names keep their room. For walks, which open each directory relative to its parent.
ListOutcome list_open_directory(int fd, const ListRequest& request, std::vector<DirEntry>& out, size_t& used);

// What a descriptor held up to its end; `error` is the errno that stopped the
// reading early (0 when the end was reached). The descriptor stays open.
struct DescriptorContents {
  std::string bytes;
  int error = 0;
};
DescriptorContents read_to_end(int fd);

// The file's bytes, checked to be valid UTF-8 (a byte-order mark is kept).
// Nothing when nothing exists at the path; throws std::runtime_error when the
// file exists but cannot be opened or read, or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path);

}  // namespace ql
