#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace ql {
namespace {

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

FileTime time_of(const timespec& ts) {
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

FileStatus status_of_stat(const struct stat& st) {
  FileStatus status;
  status.type = type_of(st.st_mode);
  status.device = static_cast<uint64_t>(st.st_dev);
  status.inode = static_cast<uint64_t>(st.st_ino);
  status.size = static_cast<int64_t>(st.st_size);
  status.modified = time_of(st.st_mtim);
  status.changed = time_of(st.st_ctim);
  return status;
}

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

// Classifies one entry relative to its directory's descriptor; d_type spares a
// status call for everything but links, unless the status is wanted anyway.
// False when the entry vanished meanwhile.
bool classify(int dir_fd, const dirent* raw, bool with_status, DirEntry& entry) {
  struct stat st;
  unsigned char type = raw->d_type;
  bool have_own_status = false;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_own_status = true;
    type = S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISLNK(st.st_mode) ? DT_LNK
           : S_ISREG(st.st_mode) ? DT_REG
                                 : DT_FIFO;
  }
  if (type == DT_LNK) {
    if (::fstatat(dir_fd, raw->d_name, &st, 0) == 0) {
      entry.kind = S_ISDIR(st.st_mode) ? EntryKind::dir_link : EntryKind::file_link;
    } else {
      entry.kind = EntryKind::file_link;
      if (with_status && ::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    if (with_status) entry.status = status_of_stat(st);
    return true;
  }
  entry.kind = type == DT_DIR ? EntryKind::directory : type == DT_REG ? EntryKind::regular : EntryKind::other;
  if (!with_status) return true;
  if (!have_own_status && ::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry.status = status_of_stat(st);
  return true;
}

}  // namespace

std::optional<FileStatus> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return status_of_stat(st);
}

std::optional<FileStatus> stat_descriptor(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return status_of_stat(st);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  std::optional<FileStatus> status = stat_path(path);
  return status && status->directory();
}

bool is_regular_file(const std::string& path) {
  std::optional<FileStatus> status = stat_path(path);
  return status && status->regular();
}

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

void walk_top_down(const std::string& root, const WalkVisitor& visit) {
  std::vector<std::string> pending{root};  // a stack: the next directory is at the back
  std::vector<DirEntry> entries;
  std::vector<DirEntry> files;
  std::vector<std::string> subdirs;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    entries.clear();
    if (list_directory(dir, false, entries) != ListOutcome::listed) continue;
    files.clear();
    subdirs.clear();
    for (DirEntry& entry : entries) {
      if (entry.kind == EntryKind::directory)
        subdirs.push_back(std::move(entry.name));
      else if (entry.is_file())
        files.push_back(std::move(entry));
    }
    if (!visit(dir, files)) return;
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(join_path(dir, *it));
  }
}

}  // namespace ql
