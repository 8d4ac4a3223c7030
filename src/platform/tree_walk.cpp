#include "platform/tree_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <thread>

#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/thread_safety.h"

namespace ql {

namespace {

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

}  // namespace ql
