#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/resources.h"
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

// A directory opened for a walk: its subdirectories are opened relative to it,
// and it is closed when the last of them holds it no more.
class DirDescriptor {
 public:
  explicit DirDescriptor(int fd) : fd_(fd) {}
  ~DirDescriptor() { ::close(fd_); }
  DirDescriptor(const DirDescriptor&) = delete;
  DirDescriptor& operator=(const DirDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Classifies one entry relative to its directory's descriptor; d_type spares a
// status call for everything but links, unless the status is wanted anyway.
// False when the entry vanished meanwhile.
bool classify(int dir_fd, const dirent64* raw, bool with_status, DirEntry& entry) {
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
  bool directories_only = false;  // real directories alone, nothing else examined
};

// Room for a few hundred entries per call; names are at most 255 bytes.
constexpr size_t kListingBufferBytes = 32 * 1024;

// Lists the directory open as `fd`, which stays open, into `out` from `used`
// on, which it advances: entries already there are overwritten, so that their
// names keep their room.
ListOutcome list_open_directory(int fd, const ListRequest& request, std::vector<DirEntry>& out,
                                size_t& used) {
  alignas(dirent64) char buffer[kListingBufferBytes];
  for (;;) {
    ssize_t n = ::getdents64(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // As readdir does, a failure midway ends the listing with what it gave so far.
    if (n <= 0) return ListOutcome::listed;
    for (ssize_t at = 0; at < n;) {
      const auto* raw = reinterpret_cast<const dirent64*>(buffer + at);
      at += raw->d_reclen;
      if (std::strcmp(raw->d_name, ".") == 0 || std::strcmp(raw->d_name, "..") == 0) continue;
      if (request.directories_only && raw->d_type != DT_DIR && raw->d_type != DT_UNKNOWN) continue;
      DirEntry& entry = used < out.size() ? out[used] : out.emplace_back();
      entry.name.assign(raw->d_name);
      entry.status = {};
      entry.has_status = false;
      if (!classify(fd, raw, request.all_status, entry)) continue;
      if (request.directories_only && entry.kind != EntryKind::directory) continue;
      if (entry.kind == EntryKind::regular && request.status_for && (*request.status_for)(entry.name))
        entry.has_status = status_at(fd, raw->d_name, entry.status);
      ++used;
    }
  }
}

// File systems whose directories count their subdirectories in their link
// count (two plus one per subdirectory), so that two means none.
bool counts_subdirectories(int dir_fd) {
  struct statfs fs;
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The device and link count of an open directory.
std::optional<std::pair<uint64_t, uint64_t>> device_and_links(int dir_fd) {
  struct statx sx;
  if (::statx(dir_fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_NLINK, &sx) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_nlink);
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
  size_t used = out.size();
  ListOutcome outcome = list_open_directory(fd, ListRequest{with_status, nullptr}, out, used);
  out.resize(used);
  ::close(fd);
  return outcome;
}

namespace {

// A disk answers many requests at once, and a cold walk waits on each
// directory and on each file's status; beyond the processors the threads only
// wait. More than this many gain nothing even on large machines.
constexpr unsigned kMinWalkThreads = 16;
constexpr unsigned kMaxWalkThreads = 64;

// How many entries the listing threads may hold ahead of the visitor: enough to
// keep them busy while it handles a few large directories, few enough to stay
// within a few MB.
constexpr size_t kMaxEntriesAhead = size_t{1} << 15;

// One directory of a walk, from being found to being visited.
struct WalkDir {
  enum class State : uint8_t { waiting, listing, done };
  WalkDir(std::string path, size_t name_begin, std::shared_ptr<const DirDescriptor> parent_fd)
      : parent(std::move(parent_fd)), name_at(name_begin) {
    dir.path = std::move(path);
  }
  WalkedDir dir;
  // The parent, open until this directory is opened; none for the root.
  std::shared_ptr<const DirDescriptor> parent;
  size_t name_at;  // where its own name begins in dir.path
  // Its place in walk order: the positions, among their siblings, of the
  // directories that lead to it. Walk order is the lexicographic order of these.
  std::vector<uint32_t> rank;
  State state = State::waiting;  // under the walk's mutex (beyond what the analysis can name)
  bool listed = false;
  std::vector<std::shared_ptr<WalkDir>> subdirs;  // in listing order
  size_t weight = 1;                              // entries it holds ahead, counted when listed
};
using WalkDirPtr = std::shared_ptr<WalkDir>;

// The visitor takes directories in walk order from a stack on the calling thread.
// Listing threads take the first in walk order of those found and not yet
// taken, and run ahead by at most kMaxEntriesAhead entries. A directory that no
// thread has taken when the visitor needs it is listed by the visitor, which
// also lists the next ones while it waits for a thread to finish its own.
class Walk {
 public:
  Walk(const std::string& root, const WalkOptions& options)
      : root_(root), options_(options), thread_count_(options.threads) {}
  ~Walk() { stop_threads(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  void run(const WalkVisitor& visit) EXCLUDES(mutex_) {
    auto root = std::make_shared<WalkDir>(root_, 0, nullptr);
    {
      MutexLock lock(mutex_);
      queue(root);
    }
    for (unsigned i = 0; i < options_.threads; ++i) threads_.emplace_back([this] { list_ahead(); });
    std::vector<WalkDirPtr> pending{root};  // a stack: the next directory is at the back
    WalkedDir visited;
    while (!pending.empty()) {
      WalkDirPtr dir = std::move(pending.back());
      pending.pop_back();
      take(*dir, visited);
      if (dir->listed && !visit(dir->dir)) return;
      visited = std::move(dir->dir);
      for (auto it = dir->subdirs.rbegin(); it != dir->subdirs.rend(); ++it)
        pending.push_back(std::move(*it));
      dir->subdirs = {};
    }
  }

 private:
  // Waits until `dir` is listed, or lists it here when no thread has taken it.
  // `visited`, the directory visited before, goes to the listing threads to be
  // freed: what a thread allocated is best freed by such a thread, whose
  // allocator hands it out again at once, not by the visitor.
  void take(WalkDir& dir, WalkedDir& visited) EXCLUDES(mutex_) {
    WaitableLock lock(mutex_);
    if (thread_count_ > 0 && !visited.files.empty()) spent_.push_back(std::move(visited));
    visited = {};
    if (dir.state == WalkDir::State::waiting) {
      list_locked(dir, lock.native());
    } else {
      // Rather than wait idle, list what comes next.
      awaited_ = &dir;
      while (dir.state != WalkDir::State::done) {
        if (WalkDirPtr next = error_ ? nullptr : next_to_list()) {
          list_locked(*next, lock.native());
          continue;
        }
        listed_.wait(lock.native());
      }
      awaited_ = nullptr;
    }
    if (error_) std::rethrow_exception(error_);
    bool was_full = ahead_ >= kMaxEntriesAhead;
    ahead_ -= dir.weight;
    if (was_full && ahead_ < kMaxEntriesAhead) work_.notify_all();
  }

  void list_ahead() EXCLUDES(mutex_) {
    WaitableLock lock(mutex_);
    for (;;) {
      if (!spent_.empty()) {
        std::vector<WalkedDir> spent;
        spent.swap(spent_);
        lock.native().unlock();
        spent.clear();
        lock.native().lock();
        continue;
      }
      while (!stop_ && !finished() && (queue_.empty() || ahead_ >= kMaxEntriesAhead))
        work_.wait(lock.native());
      if (stop_ || finished()) return;
      if (WalkDirPtr dir = next_to_list()) list_locked(*dir, lock.native());
    }
  }

  static bool later_in_walk(const WalkDirPtr& a, const WalkDirPtr& b) { return a->rank > b->rank; }
  void queue(const WalkDirPtr& dir) REQUIRES(mutex_) {
    queue_.push_back(dir);
    std::push_heap(queue_.begin(), queue_.end(), later_in_walk);
  }

  // The first directory in walk order that no thread has taken, if there is room ahead.
  WalkDirPtr next_to_list() REQUIRES(mutex_) {
    while (!queue_.empty() && ahead_ < kMaxEntriesAhead) {
      std::pop_heap(queue_.begin(), queue_.end(), later_in_walk);
      WalkDirPtr dir = std::move(queue_.back());
      queue_.pop_back();
      if (dir->state == WalkDir::State::waiting) return dir;
    }
    return nullptr;
  }

  // Nothing left to list, and nothing being listed that could add to it.
  bool finished() const REQUIRES(mutex_) { return queue_.empty() && busy_ == 0; }

  // Lists `dir` with the lock released meanwhile, then queues its subdirectories.
  // `lock` holds mutex_; the analysis does not see it given up and taken again.
  void list_locked(WalkDir& dir, std::unique_lock<std::mutex>& lock) REQUIRES(mutex_) {
    dir.state = WalkDir::State::listing;
    ++busy_;
    lock.unlock();
    std::exception_ptr error;
    try {
      list(dir);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    dir.state = WalkDir::State::done;
    --busy_;
    if (error) {
      if (!error_) error_ = error;
      stop_ = true;
      work_.notify_all();
    } else {
      ahead_ += dir.weight;
      if (thread_count_ > 0) {
        for (const WalkDirPtr& sub : dir.subdirs) queue(sub);
        for (size_t i = 0; i < dir.subdirs.size() && i < thread_count_; ++i) work_.notify_one();
      }
      if (finished()) work_.notify_all();
    }
    if (awaited_ == &dir) listed_.notify_one();
  }

  void list(WalkDir& dir) {
    std::shared_ptr<const DirDescriptor> parent = std::move(dir.parent);
    const std::string& path = dir.dir.path;
    // A path that long is out of reach of every call that takes a path (the
    // watchers', the file answers'), so the walk does not go there either.
    if (path.size() >= PATH_MAX) return;
    // Below the root, a directory replaced by a link since its parent was listed is not entered.
    int fd = parent ? ::openat(parent->get(), path.c_str() + dir.name_at,
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                    : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    auto self = std::make_shared<const DirDescriptor>(fd);
    if (!parent) note_root(fd);
    parent.reset();
    if (options_.entered && !options_.entered(dir.dir)) return;
    // Reused, names and all, unless the entries go on to the visitor.
    thread_local std::vector<DirEntry> entries;
    size_t used = 0;
    if (options_.files || may_have_subdirectories(fd)) {
      ListRequest request;
      if (options_.status_for) request.status_for = &options_.status_for;
      request.directories_only = !options_.files;
      if (list_open_directory(fd, request, entries, used) != ListOutcome::listed) return;
    }
    entries.resize(used);
    dir.listed = true;
    for (const DirEntry& entry : entries) {
      if (entry.kind != EntryKind::directory) continue;
      std::string sub = join_path(path, entry.name);
      size_t name_at = sub.size() - entry.name.size();
      auto subdir = std::make_shared<WalkDir>(std::move(sub), name_at, self);
      subdir->rank.reserve(dir.rank.size() + 1);
      subdir->rank = dir.rank;
      subdir->rank.push_back(static_cast<uint32_t>(dir.subdirs.size()));
      dir.subdirs.push_back(std::move(subdir));
    }
    std::erase_if(entries, [](const DirEntry& e) { return !e.is_file(); });
    dir.weight = 1 + entries.size() + dir.subdirs.size();
    dir.dir.files.swap(entries);
    if (options_.prepare) options_.prepare(dir.dir);
    if (!options_.visit_files) entries.swap(dir.dir.files);
  }

  // Written once, while the root is listed, before any other directory is known.
  void note_root(int fd) {
    if (options_.files || !counts_subdirectories(fd)) return;
    if (auto root = device_and_links(fd)) counted_device_ = root->first;
  }

  bool may_have_subdirectories(int fd) const {
    if (!counted_device_) return true;
    std::optional<std::pair<uint64_t, uint64_t>> here = device_and_links(fd);
    // Another file system mounted below the root may count otherwise.
    return !here || here->first != *counted_device_ || here->second != 2;
  }

  void stop_threads() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  const std::string& root_;
  const WalkOptions& options_;
  const unsigned thread_count_;
  std::vector<std::thread> threads_;
  Mutex mutex_;
  std::condition_variable work_;    // listing threads: a directory queued, room ahead, or the end
  std::condition_variable listed_;  // the visitor: the directory it waits for is listed
  // To be listed, a heap whose top comes first in walk order: the threads list
  // what the visitor needs next, whichever of them found it.
  std::vector<WalkDirPtr> queue_ GUARDED_BY(mutex_);
  size_t ahead_ GUARDED_BY(mutex_) = 0;               // entries listed and not yet visited
  unsigned busy_ GUARDED_BY(mutex_) = 0;              // directories being listed
  bool stop_ GUARDED_BY(mutex_) = false;
  const WalkDir* awaited_ GUARDED_BY(mutex_) = nullptr;  // what the visitor waits for
  std::vector<WalkedDir> spent_ GUARDED_BY(mutex_);      // visited, to be freed by a listing thread
  std::exception_ptr error_ GUARDED_BY(mutex_);
  // The root's device, when link counts there tell directories without subdirectories.
  std::optional<uint64_t> counted_device_;
};

}  // namespace

unsigned walk_threads() { return std::clamp(usable_processors(), kMinWalkThreads, kMaxWalkThreads); }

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
