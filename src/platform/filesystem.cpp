/*
 * Turns kernel file records into FileStatus and DirEntry values, and reads whole files into
 * strings. Listings pull raw records in blocks with getdents64, classify each one relative to the
 * open directory's descriptor, and make a status call only when the record's type is not enough or
 * the request wants a status. Status is gathered through both stat and statx, converted to one
 * form so that results can be compared. list_directory and read_utf8_file open and close their own
 * descriptors, while the functions handed a descriptor leave it open.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "util/text.h"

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

// Classifies one entry relative to its directory's descriptor; d_type spares a
// status call for everything but links, unless the status is wanted anyway.
// False when the entry vanished meanwhile.
bool classify(int dir_fd, const dirent64* raw, bool with_status, DirEntry& entry) {
  struct stat st;
  unsigned char type = raw->d_type;
  bool have_own_status = false;
  // Some file systems do not fill in d_type. The status fetched here is the entry's own, links not
  // followed, so it is kept for the end of the function and saves a second call.
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_own_status = true;
    // DT_FIFO stands for everything that is not a directory, link or regular file; it becomes
    // EntryKind::other below.
    type = S_ISDIR(st.st_mode)   ? DT_DIR
           : S_ISLNK(st.st_mode) ? DT_LNK
           : S_ISREG(st.st_mode) ? DT_REG
                                 : DT_FIFO;
  }
  if (type == DT_LNK) {
    if (::fstatat(dir_fd, raw->d_name, &st, 0) == 0) {
      entry.kind = S_ISDIR(st.st_mode) ? EntryKind::dir_link : EntryKind::file_link;
    } else {
      // The target cannot be reached: a broken link or a loop. The failed call left no usable
      // status in `st`, so the link's own is fetched; if that fails too, the link itself can no
      // longer be looked at and the entry is dropped.
      entry.kind = EntryKind::file_link;
      if (with_status && ::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    if (with_status) entry.status = status_of_stat(st), entry.has_status = true;
    return true;
  }
  entry.kind = type == DT_DIR ? EntryKind::directory : type == DT_REG ? EntryKind::regular : EntryKind::other;
  if (!with_status) return true;
  if (!have_own_status && ::fstatat(dir_fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry.status = status_of_stat(st);
  entry.has_status = true;
  return true;
}

// The status of a file in an open directory, links followed, asking only for
// what FileStatus holds.
bool status_at(int dir_fd, const char* name, FileStatus& out) {
  struct statx sx;
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  if (::statx(dir_fd, name, AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0) return false;
  out.type = type_of(sx.stx_mode);
  // statx reports the device as two numbers; makedev joins them into the form of st_dev, so that a
  // status from here can equal one from stat_path.
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
  out.size = static_cast<int64_t>(sx.stx_size);
  out.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  out.changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return true;
}

// Room for a few hundred entries per call; names are at most 255 bytes.
constexpr size_t kListingBufferBytes = 32 * 1024;

// Reads errno, so it must run directly after the failed open, before another call can change it.
ListOutcome open_failure() {
  return (errno == ENOENT || errno == ENOTDIR) ? ListOutcome::gone : ListOutcome::unreadable;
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

// Lists the directory open as `fd`, which stays open, into `out` from `used`
// on, which it advances: entries already there are overwritten, so that their
// names keep their room.
ListOutcome list_open_directory(int fd, const ListRequest& request, std::vector<DirEntry>& out,
                                size_t& used) {
  // The records are read in place, hence the alignment; each `raw` pointer holds only until the
  // next getdents64 call refills the buffer.
  alignas(dirent64) char buffer[kListingBufferBytes];
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // As readdir does, a failure midway ends the listing with what it gave so far.
    if (n <= 0) return ListOutcome::listed;
    for (ssize_t at = 0; at < n;) {
      const auto* raw = reinterpret_cast<const dirent64*>(buffer + at);
      // Advanced before any `continue`, so a skipped record cannot be visited again.
      at += raw->d_reclen;
      if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
      // Rejects by d_type before any status call. DT_UNKNOWN must pass, since only classify can
      // settle it; the check of entry.kind after it then drops what proves not to be a directory.
      if (request.directories_only && raw->d_type != DT_DIR && raw->d_type != DT_UNKNOWN) continue;
      // The slot counts only once `used` moves past it. With `used` at 3 and 5 entries in `out`,
      // slot 3 is overwritten; if classify fails, `used` stays 3 and the next record takes the
      // same slot.
      DirEntry& entry = used < out.size() ? out[used] : out.emplace_back();
      entry.name.assign(raw->d_name);
      entry.status = {};
      entry.has_status = false;
      if (!classify(fd, raw, request.all_status, entry)) continue;
      if (request.directories_only && entry.kind != EntryKind::directory) continue;
      // A failed status call here does not drop the entry: it is listed with has_status false.
      if (entry.kind == EntryKind::regular && request.status_for && (*request.status_for)(entry.name))
        entry.has_status = status_at(fd, raw->d_name, entry.status);
      ++used;
    }
  }
}

ListOutcome list_directory(const std::string& dir, bool with_status, std::vector<DirEntry>& out) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return open_failure();
  size_t used = out.size();
  ListOutcome outcome = list_open_directory(fd, ListRequest{with_status, nullptr}, out, used);
  // Cuts off a slot that was added for an entry then left out. Entries present before the call are
  // kept, as `used` started at their count.
  out.resize(used);
  ::close(fd);
  return outcome;
}

namespace {

[[noreturn]] void fail_read(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + path + ": " + std::system_category().message(error));
}

}  // namespace

DescriptorContents read_to_end(int fd) {
  DescriptorContents contents;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      contents.bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return contents;
    } else if (errno != EINTR) {
      // The bytes read before the failure stay in `contents`; the caller must check `error` before
      // taking them as the whole file.
      contents.error = errno;
      return contents;
    }
  }
}

std::optional<std::string> read_utf8_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail_read(path, errno);
  }
  DescriptorContents contents = read_to_end(fd);
  ::close(fd);
  // Uses the error saved by read_to_end, since close may have changed errno by now.
  if (contents.error) fail_read(path, contents.error);
  if (!is_valid_utf8(contents.bytes)) throw std::runtime_error(path + " is not valid UTF-8 text");
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(contents.bytes);
}

}  // namespace ql
