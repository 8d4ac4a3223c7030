/*
 * Reads one directory level and tells files, directories and links to directories apart, with
 * status fields on request. The type that readdir reports is used where it suffices; unknown
 * types, links and requested statuses cost a further query. Those queries go through the open
 * directory's descriptor, so they keep addressing the same directory if its path is renamed
 * meanwhile.
 */
#include "watch/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ql::watch {
namespace {

// Owns the directory stream and closes it on every way out of the listing. Copying is disabled
// because two owners would close it twice.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

EntryStatus status_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Classifies one entry relative to its directory's descriptor; false when it vanished.
bool classify(int dir_fd, const dirent* raw, bool with_status, DirEntry& entry) {
  unsigned char type = raw->d_type;
  struct stat st;
  bool have_lstat = false;
  // Some file systems report no type. It is then taken from the entry itself, and for a directory
  // the same result also serves as its status.
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_lstat = true;
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
  }
  if (type == DT_DIR) {
    entry.kind = EntryKind::directory;
    if (!with_status) return true;
    if (!have_lstat && ::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    entry.status = status_of(st);
    return true;
  }
  entry.kind = EntryKind::file;
  if (type != DT_LNK && !with_status) return true;
  // The link is followed first, so that one leading to a directory is recognised. If that fails,
  // the link itself is queried and stays a file; if both fail, the entry is dropped.
  if (::fstatat(dir_fd, raw->d_name, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) entry.kind = EntryKind::dir_link;
  } else if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  entry.status = status_of(st);
  return true;
}

}  // namespace

ListOutcome list_directory(const std::string& dir, bool with_status, std::vector<DirEntry>& out) {
  DirHandle handle(::opendir(dir.c_str()));
  if (!handle.get())
    return (errno == ENOENT || errno == ENOTDIR) ? ListOutcome::gone : ListOutcome::unreadable;
  int dir_fd = ::dirfd(handle.get());
  while (const dirent* raw = ::readdir(handle.get())) {
    if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = raw->d_name;
    if (classify(dir_fd, raw, with_status, entry)) out.push_back(std::move(entry));
  }
  return ListOutcome::listed;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool file_status(const std::string& path, EntryStatus& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out = status_of(st);
  return true;
}

std::string join_path(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool path_under(std::string_view path, std::string_view dir) {
  // The character after the prefix must be a slash, so that /data/ab is not taken to lie under
  // /data/a.
  if (!path.starts_with(dir)) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace ql::watch
