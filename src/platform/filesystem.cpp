#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/thread_safety.h"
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
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
  out.size = static_cast<int64_t>(sx.stx_size);
  out.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  out.changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return true;
}

// What a listing examines beyond the kinds of its entries.
struct ListRequest {
  bool all_status = false;  // every entry's status; entries that vanish meanwhile are left out
  const std::function<bool(std::string_view)>* status_for = nullptr;  // regular files chosen by name
};

// Lists the directory open as `fd`, which it takes over.
ListOutcome list_open_directory(int fd, const ListRequest& request, std::vector<DirEntry>& out) {
  DirHandle handle(::fdopendir(fd));
  if (!handle.get()) {
    ::close(fd);
    return ListOutcome::unreadable;
  }
  while (const dirent* raw = ::readdir(handle.get())) {
    if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = raw->d_name;
    if (!classify(fd, raw, request.all_status, entry)) continue;
    if (entry.kind == EntryKind::regular && request.status_for && (*request.status_for)(entry.name))
      entry.has_status = status_at(fd, raw->d_name, entry.status);
    out.push_back(std::move(entry));
  }
  return ListOutcome::listed;
}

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

ListOutcome list_directory(const std::string& dir, bool with_status, std::vector<DirEntry>& out) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return open_failure();
  return list_open_directory(fd, ListRequest{with_status, nullptr}, out);
}

namespace {

// How many entries the listing threads may hold ahead of the visitor: enough to
// keep them busy while it handles a few large directories, few enough to stay
// within a few MB.
constexpr size_t kMaxEntriesAhead = size_t{1} << 15;

// One directory of a walk, from being found to being visited.
struct WalkDir {
  enum class State : uint8_t { waiting, listing, done };
  explicit WalkDir(std::string p) : path(std::move(p)) {}
  std::string path;
  State state = State::waiting;  // under the walk's mutex (beyond what the analysis can name)
  bool listed = false;
  std::vector<DirEntry> files;
  std::vector<std::shared_ptr<WalkDir>> subdirs;  // in listing order
  size_t weight() const { return 1 + files.size() + subdirs.size(); }
};
using WalkDirPtr = std::shared_ptr<WalkDir>;

// The visitor takes directories in walk order from a stack on the calling thread.
// Listing threads take them from a second stack, in the same order as far as
// they are known, and run ahead by at most kMaxEntriesAhead entries. A directory
// that no thread has taken when the visitor needs it is listed by the visitor.
class Walk {
 public:
  Walk(const std::string& root, const WalkOptions& options) : root_(root), options_(options) {}
  ~Walk() { stop_threads(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  void run(const WalkVisitor& visit) EXCLUDES(mutex_) {
    auto root = std::make_shared<WalkDir>(root_);
    {
      MutexLock lock(mutex_);
      queue_.push_back(root);
    }
    for (unsigned i = 0; i < options_.threads; ++i) threads_.emplace_back([this] { list_ahead(); });
    std::vector<WalkDirPtr> pending{root};  // a stack: the next directory is at the back
    while (!pending.empty()) {
      WalkDirPtr dir = std::move(pending.back());
      pending.pop_back();
      take(*dir);
      if (dir->listed && !visit(dir->path, dir->files)) return;
      dir->files = {};
      for (auto it = dir->subdirs.rbegin(); it != dir->subdirs.rend(); ++it)
        pending.push_back(std::move(*it));
      dir->subdirs = {};
    }
  }

 private:
  // Waits until `dir` is listed, or lists it here when no thread has taken it.
  void take(WalkDir& dir) EXCLUDES(mutex_) {
    WaitableLock lock(mutex_);
    if (dir.state == WalkDir::State::waiting) {
      list_locked(dir, lock.native());
    } else {
      while (dir.state != WalkDir::State::done) changed_.wait(lock.native());
    }
    if (error_) std::rethrow_exception(error_);
    ahead_ -= dir.weight();
    changed_.notify_all();
  }

  void list_ahead() EXCLUDES(mutex_) {
    WaitableLock lock(mutex_);
    for (;;) {
      while (!stop_ && !finished() && (queue_.empty() || ahead_ >= kMaxEntriesAhead))
        changed_.wait(lock.native());
      if (stop_ || finished()) return;
      WalkDirPtr dir = std::move(queue_.back());
      queue_.pop_back();
      if (dir->state == WalkDir::State::waiting) list_locked(*dir, lock.native());
    }
  }

  // Nothing left to list, and nothing being listed that could add to it.
  bool finished() const REQUIRES(mutex_) { return queue_.empty() && busy_ == 0; }

  // Lists `dir` with the lock released meanwhile, then queues its subdirectories.
  // `lock` holds mutex_; the analysis does not see it given up and taken again.
  void list_locked(WalkDir& dir, std::unique_lock<std::mutex>& lock) REQUIRES(mutex_) {
    dir.state = WalkDir::State::listing;
    ++busy_;
    lock.unlock();
    try {
      list(dir);
    } catch (...) {
      lock.lock();
      if (!error_) error_ = std::current_exception();
      stop_ = true;
      dir.state = WalkDir::State::done;
      --busy_;
      changed_.notify_all();
      return;
    }
    lock.lock();
    dir.state = WalkDir::State::done;
    --busy_;
    ahead_ += dir.weight();
    if (!threads_.empty())
      for (auto it = dir.subdirs.rbegin(); it != dir.subdirs.rend(); ++it) queue_.push_back(*it);
    changed_.notify_all();
  }

  void list(WalkDir& dir) const {
    // Below the root, a directory replaced by a link since its parent was listed is not entered.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.path == root_ ? 0 : O_NOFOLLOW);
    int fd = ::open(dir.path.c_str(), flags);
    if (fd < 0) return;
    std::vector<DirEntry> entries;
    ListRequest request;
    if (options_.status_for) request.status_for = &options_.status_for;
    if (list_open_directory(fd, request, entries) != ListOutcome::listed) return;
    dir.listed = true;
    for (DirEntry& entry : entries) {
      if (entry.kind == EntryKind::directory)
        dir.subdirs.push_back(std::make_shared<WalkDir>(join_path(dir.path, entry.name)));
      else if (entry.is_file())
        dir.files.push_back(std::move(entry));
    }
  }

  void stop_threads() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  const std::string& root_;
  const WalkOptions& options_;
  std::vector<std::thread> threads_;
  Mutex mutex_;
  std::condition_variable changed_;
  std::vector<WalkDirPtr> queue_ GUARDED_BY(mutex_);  // to be listed; the next in walk order at the back
  size_t ahead_ GUARDED_BY(mutex_) = 0;               // entries listed and not yet visited
  unsigned busy_ GUARDED_BY(mutex_) = 0;              // directories being listed
  bool stop_ GUARDED_BY(mutex_) = false;
  std::exception_ptr error_ GUARDED_BY(mutex_);
};

}  // namespace

void walk_top_down(const std::string& root, const WalkOptions& options, const WalkVisitor& visit) {
  Walk(root, options).run(visit);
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
  if (contents.error) fail_read(path, contents.error);
  if (!is_valid_utf8(contents.bytes)) throw std::runtime_error(path + " is not valid UTF-8 text");
  return std::move(contents.bytes);
}

}  // namespace ql
