#include "watch/inotify_watcher.h"

#include <sys/inotify.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/tree_walk.h"

namespace ql::watch {
namespace {

// A file is examined again at each of these: IN_MODIFY at every write (the kernel
// merges repeats still queued), IN_CLOSE_WRITE for writes through a mapping, which
// raise no IN_MODIFY, IN_ATTRIB for times and permissions changed in place.
constexpr uint32_t kModifiedMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
// IN_ONLYDIR and IN_DONT_FOLLOW make the call fail when a file or link has taken the directory's
// place. IN_EXCL_UNLINK silences files that are unlinked but still open.
constexpr uint32_t kWatchMask = kModifiedMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kRootLostMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr std::chrono::milliseconds kNoTimeout{-1};

bool out_of_resources(int err) { return err == ENOSPC || err == ENOMEM; }

// Shared by all watchers of the process, so the limit is announced once however many of them reach
// it.
std::atomic<bool> watch_limit_noted{false};

}  // namespace

void note_watch_limit_reached() {
  if (watch_limit_noted.exchange(true)) return;
  notice_line(
      "inotify 监听数量已达上限 (fs.inotify.max_user_watches)，目录监听改为轮询，CPU 占用会升高；"
      "请调高该值，例如: sysctl -w fs.inotify.max_user_watches=524288");
}

void TEST_reset_watch_limit_notice() { watch_limit_noted = false; }

InotifyWatcher::InotifyWatcher(const ApiFactory& open, std::chrono::milliseconds fallback_interval)
    : api_(open()), fallback_interval_(fallback_interval) {}

void InotifyWatcher::watch(std::unique_ptr<EventHandler> handler) {
  int wd = add_watch(root());
  if (wd < 0) throw std::system_error(-wd, std::generic_category(), root());
  handler_ = std::move(handler);
  root_wd_ = wd;
  table_.set(wd, root());
  if (!watch_tree()) throw std::system_error(ENOSPC, std::generic_category(), root());
}

// The whole tree comes into view at once: its directories are watched on the
// walk's threads, each before it is read, so that a subdirectory made meanwhile
// is either found there or reported. Only subdirectories are looked for; the
// files that are there already are the initial scan's.
bool InotifyWatcher::watch_tree() {
  std::atomic<bool> refused{false};
  WalkOptions options;
  options.files = false;
  // One thread lists while the visitor records: adding a watch holds the
  // instance's lock, which more threads would only wait on.
  options.threads = 1;
  options.entered = [&](WalkedDir& dir) {
    int wd = add_watch(dir.path);
    if (wd < 0) {
      if (out_of_resources(-wd)) refused = true;
      return false;  // gone or unreadable: nothing there to watch
    }
    dir.prepared = wd;
    return true;
  };
  walk_top_down(root(), options, [&](WalkedDir& dir) {
    table_.set(std::any_cast<int>(dir.prepared), dir.path);
    return !refused && !stopping();
  });
  return !refused;
}

void InotifyWatcher::run() {
  std::vector<InotifyEvent> batch;
  while (!stopping() && !lost_sight_) {
    batch.clear();
    // A pending move limits the wait to kMoveGrace. If the batch comes back empty, the second half
    // did not arrive in time and the move counts as a departure.
    api_->wait(pending_ ? kMoveGrace : kNoTimeout, batch);
    if (stopping()) return;
    if (!batch.empty()) {
      handle_batch(batch);
    } else if (pending_) {
      moved_away(take_pending());
    }
  }
  if (lost_sight_ && !stopping()) run_polling();
}

void InotifyWatcher::handle_batch(const std::vector<InotifyEvent>& batch) {
  // Repeats are merged within one batch only, so a write that arrives after the file was examined
  // is reported again.
  last_in_batch_ = false;
  for (const InotifyEvent& event : batch) {
    if (stopping() || lost_sight_) return;
    handle(event);
  }
}

void InotifyWatcher::handle(const InotifyEvent& event) {
  if (event.mask & IN_Q_OVERFLOW) return rescan();
  bool completes_move = (event.mask & IN_MOVED_TO) && pending_ && pending_->cookie == event.cookie;
  // The two halves of a move share a cookie, so any other event settles the pending one as a
  // departure. This has to come before the table lookup, because moved_away() can erase the entry
  // that dir would point to.
  if (pending_ && !completes_move) moved_away(take_pending());
  const std::string* dir = table_.path_of(event.wd);
  if (!dir) return;  // a watch already given up; its late events mean nothing
  if (event.name.empty()) return handle_self(event);
  handle_child(event, join_path(*dir, event.name));
}

void InotifyWatcher::handle_self(const InotifyEvent& event) {
  // A lost root or an unmount ends event mode. For other directories, IN_IGNORED means the kernel
  // has already dropped the watch, so only the table entry goes; their own move and delete events
  // are passed over, as the parent's watch reports those by name.
  if (event.mask & IN_UNMOUNT || (event.wd == root_wd_ && event.mask & kRootLostMask)) {
    lost_sight_ = true;
  } else if (event.mask & IN_IGNORED) {
    table_.erase(event.wd);
  }
}

void InotifyWatcher::handle_child(const InotifyEvent& event, const std::string& path) {
  bool is_dir = event.mask & IN_ISDIR;
  if (event.mask & IN_MOVED_FROM) {
    pending_ = PendingMove{event.cookie, path, is_dir};
  } else if (event.mask & IN_MOVED_TO && pending_) {
    // handle() has already settled a move with a different cookie, so a pending one here is this
    // event's first half.
    moved_within(take_pending(), path);
  } else if (event.mask & (IN_MOVED_TO | IN_CREATE)) {
    report(EventKind::created, is_dir, path);
    // Watch first, then list: a file written before the watch was in place is
    // found by the listing, one written after it raises an event.
    if (is_dir && !adopt(path, Report::created)) lost_sight_ = true;
  } else if (event.mask & IN_DELETE) {
    if (is_dir) forget_subtree(path);
    report(EventKind::deleted, is_dir, path);
  } else if (event.mask & kModifiedMask && !is_dir) {
    report(EventKind::modified, false, path);
  }
}

// Every refusal for want of watches ends in polling, in schedule()'s caller or in run().
int InotifyWatcher::add_watch(const std::string& dir) {
  int wd = api_->add_watch(dir, kWatchMask);
  if (wd == -ENOSPC) note_watch_limit_reached();
  return wd;
}

// Requires a pending move. It is cleared before anything is reported, so an exception from the
// handler cannot cause the same move to be processed twice.
InotifyWatcher::PendingMove InotifyWatcher::take_pending() {
  PendingMove move = std::move(*pending_);
  pending_.reset();
  return move;
}

void InotifyWatcher::moved_away(const PendingMove& move) {
  report(EventKind::deleted, move.is_dir, move.src);
  if (!move.is_dir) return;
  // Watches follow a directory wherever it goes and would keep reporting under the old path, so
  // they are removed. The files below raised no events of their own, which is why report_gone()
  // looks them up.
  forget_subtree(move.src);
  report_gone(move.src);
}

void InotifyWatcher::moved_within(const PendingMove& move, const std::string& dest) {
  report(EventKind::moved, move.is_dir, move.src, dest);
  if (!move.is_dir) return;
  // The kernel's watches survive a rename, so only the table's paths are rewritten. adopt() then
  // pairs each file found with its old path.
  table_.move_subtree(move.src, dest);
  if (!adopt(dest, Report::moved, move.src)) lost_sight_ = true;
  // The directory may have moved on before it could be listed under its new name.
  report_gone(move.src);
}

void InotifyWatcher::report_gone(const std::string& dir) {
  // Each recorded file is looked up on disk, as the old name may be in use again.
  for (const KnownFile& file : handler_->known_files(dir))
    if (!path_exists(file.path)) report(EventKind::deleted, false, file.path);
}

void InotifyWatcher::forget_subtree(const std::string& dir) {
  for (int wd : table_.take_subtree(dir)) api_->remove_watch(wd);
}

// Walks the tree with an explicit work list of new and old paths, the old one empty when nothing
// moved. False means watches or memory ran out; a stop request ends the walk early with true.
bool InotifyWatcher::adopt(const std::string& dir, Report report, const std::string& old_dir,
                           FoundFiles* found) {
  std::vector<std::pair<std::string, std::string>> queue{{dir, old_dir}};
  while (!queue.empty() && !stopping()) {
    auto [next, old] = std::move(queue.back());
    queue.pop_back();
    if (!watch_one(next, old, report, found, queue)) return false;
  }
  return true;
}

bool InotifyWatcher::watch_one(const std::string& dir, const std::string& old_dir, Report report_as,
                               FoundFiles* found, std::vector<std::pair<std::string, std::string>>& queue) {
  int wd = add_watch(dir);
  if (wd < 0) return !out_of_resources(-wd);  // gone or unreadable: nothing there to watch
  table_.set(wd, dir);
  std::vector<DirEntry> entries;
  list_directory(dir, report_as == Report::collect, entries);
  size_t first_subdir = queue.size();
  for (const DirEntry& entry : entries) {
    std::string path = join_path(dir, entry.name);
    std::string old = old_dir.empty() ? std::string() : join_path(old_dir, entry.name);
    if (entry.kind == EntryKind::directory) {
      queue.emplace_back(std::move(path), std::move(old));
    } else if (entry.is_file()) {
      if (report_as == Report::created) report(EventKind::created, false, path);
      if (report_as == Report::moved) report(EventKind::moved, false, old, path);
      if (report_as == Report::collect) found->emplace_back(std::move(path), entry.status);
    }
  }
  // Work is taken from the back, so the new subdirectories are reversed to keep the listing's
  // order: a, b, c become c, b, a, and a is taken first.
  std::reverse(queue.begin() + static_cast<std::ptrdiff_t>(first_subdir), queue.end());
  return true;
}

// The kernel dropped events: watch whatever is there now, give up watches on
// what is gone, and bring the index level with the tree.
void InotifyWatcher::rescan() {
  // The other half of the move may be among the dropped events, so it is no longer awaited;
  // comparing the index with the tree covers both paths.
  pending_.reset();
  WatchTable before;
  std::swap(before, table_);
  FoundFiles found;
  bool complete = adopt(root(), Report::collect, {}, &found);
  // A directory that is still watched gets its old descriptor back, so one found in the new table
  // must be kept. The others belong to directories no longer reached.
  for (int wd : before.all())
    if (!table_.path_of(wd)) api_->remove_watch(wd);
  // The root needs its own check, because adopt() also returns true for a directory that is gone
  // or unreadable.
  std::optional<int> root_wd = table_.wd_of(root());
  if (!complete || !root_wd) {
    lost_sight_ = true;
    return;
  }
  root_wd_ = *root_wd;
  reconcile(*handler_, root(), found, stop_token());
}

void InotifyWatcher::report(EventKind kind, bool is_dir, const std::string& src, const std::string& dest) {
  // Both already queued when the first is handled: examining the file once sees both changes.
  bool repeat =
      kind == EventKind::modified && last_in_batch_ && last_event_.kind == kind && last_event_.src == src;
  // Recorded even for a repeat, so that only neighbouring events merge: a, a gives one call, while
  // a, b, a gives three.
  last_event_ = {kind, is_dir, src, dest};
  last_in_batch_ = true;
  if (!repeat) handler_->dispatch(last_event_);
}

void InotifyWatcher::run_polling() {
  polling_ = true;
  // Polling needs no watches, so they are handed back and stop counting against the user's limit.
  for (int wd : table_.all()) api_->remove_watch(wd);
  table_ = WatchTable();
  // One reading both levels the index and serves as the starting point for poll_once(), so no
  // change falls between two separate readings.
  TreeState tree = read_tree(root(), TreeState{}, stop_token());
  if (stopping()) return;
  FoundFiles found;
  tree.for_each_file(
      [&](std::string path, const FileStatus& status) { found.emplace_back(std::move(path), status); });
  reconcile(*handler_, root(), found, stop_token());
  while (sleep_for(fallback_interval_)) poll_once(*handler_, root(), tree, stop_token());
}

}  // namespace ql::watch
