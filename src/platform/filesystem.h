#pragma once
// The file system as the index, the watchers and the file endpoints see it:
// one status record, one directory listing, one top-down walk, and whole text files.
#include <any>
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

// One directory as the walk hands it over.
struct WalkedDir {
  std::string path;             // the root, then the names of the directories that lead here
  std::vector<DirEntry> files;  // its entries that are files (is_file()), in listing order
  std::any prepared;            // what WalkOptions::prepare made of them
};

// Receives the directories of the walk in walk order; returns false to end the whole walk.
using WalkVisitor = std::function<bool(WalkedDir& dir)>;

struct WalkOptions {
  // Regular files whose name passes get their status (links followed) in the
  // listing; a file whose status cannot be read then comes without one.
  std::function<bool(std::string_view name)> status_for;
  // Work on a directory's files that needs no order, done on the thread that
  // listed it, ahead of the visitor; it may run on several threads at once.
  std::function<void(WalkedDir& dir)> prepare;
  // Whether the visitor gets the file entries too. When `prepare` takes all it
  // needs of them, their room (names included) serves the next listing instead.
  bool visit_files = true;
  // Called on the listing thread once a directory is open and before it is read;
  // false leaves it unread and unvisited. It may run on several threads at once.
  std::function<bool(WalkedDir& dir)> entered;
  // Whether the visitor wants the file entries. Without them only subdirectories
  // are looked for, and a directory whose link count shows that it has none is
  // not read, on file systems whose link counts are known to say so.
  bool files = true;
  // Threads that list and prepare directories ahead of the visitor, which still
  // receives every directory in walk order on the calling thread. With 0 each
  // directory is listed only when the visitor is ready for it.
  unsigned threads = 0;
};

// Listing threads for a walk: enough requests in flight for a cold disk, where
// each thread mostly waits, and at least one per processor for a warm one.
unsigned walk_threads();

// Depth-first, top-down walk: a directory is visited before its subdirectories,
// which are entered in listing order, each completely before the next. Links to
// directories are neither entered nor reported; directories that cannot be
// listed are skipped silently, and so are those whose path would not fit in
// PATH_MAX, which no path-taking call could reach. Each directory is opened
// relative to its parent's descriptor and its entries are examined relative to
// its own, so no lookup walks a whole path.
void walk_top_down(const std::string& root, const WalkOptions& options, const WalkVisitor& visit);
inline void walk_top_down(const std::string& root, const WalkVisitor& visit) {
  walk_top_down(root, WalkOptions{}, visit);
}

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
