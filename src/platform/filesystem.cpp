#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace ql {
namespace {

double seconds(const timespec& ts) { return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9; }

FileStatus to_status(const struct stat& st) {
  FileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.symlink = S_ISLNK(st.st_mode);
  status.size = static_cast<int64_t>(st.st_size);
  status.modify_time = seconds(st.st_mtim);
  status.change_time = seconds(st.st_ctim);
  status.modify_time_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return status;
}

struct Listing {
  std::vector<FileEntry> files;
  std::vector<std::string> subdirs;
};

// Sorts one entry into files or subdirectories; d_type spares a status call
// for everything but links and file systems that do not report types.
void classify(int dir_fd, const dirent* entry, Listing& out) {
  unsigned char type = entry->d_type;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.files.push_back({entry->d_name, EntryKind::kOther});
      return;
    }
    type = S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISLNK(st.st_mode) ? DT_LNK
           : S_ISREG(st.st_mode) ? DT_REG
                                 : DT_FIFO;
  }
  if (type == DT_DIR) {
    out.subdirs.emplace_back(entry->d_name);
  } else if (type == DT_REG) {
    out.files.push_back({entry->d_name, EntryKind::kRegular});
  } else if (type == DT_LNK) {
    bool to_directory = ::fstatat(dir_fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (!to_directory) out.files.push_back({entry->d_name, EntryKind::kSymlink});
  } else {
    out.files.push_back({entry->d_name, EntryKind::kOther});
  }
}

std::optional<Listing> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  Listing listing;
  int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    classify(fd, entry, listing);
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

std::optional<FileStatus> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return to_status(st);
}

std::optional<FileStatus> lstat_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return to_status(st);
}

std::optional<FileStatus> stat_open_file(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return to_status(st);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void walk_top_down(const std::string& root, const WalkVisitor& visit) {
  std::vector<std::string> pending{root};  // a stack: the next directory is at the back
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::optional<Listing> listing = list_directory(dir);
    if (!listing) continue;
    if (!visit(dir, listing->files)) return;
    for (auto it = listing->subdirs.rbegin(); it != listing->subdirs.rend(); ++it)
      pending.push_back(join_path(dir, *it));
  }
}

}  // namespace ql
