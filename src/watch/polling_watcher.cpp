/*
 * Detects changes in a directory tree by comparing two full readings of it. read_tree walks the
 * directories into a TreeState, diff_trees sorts the differences into removals and changes and
 * pairs some of them into moves, and poll_once dispatches the events and keeps the new reading as
 * the base of the next pass. watch has to come before run, because it stores the handler and takes
 * the first reading. reconcile needs no earlier TreeState: it compares the files found with the
 * handler's own records.
 */
#include "watch/polling_watcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace ql::watch {
namespace {

using DirIndex = std::unordered_map<std::string_view, const std::vector<DirEntry>*>;

// The index holds views of the directory names and pointers to the entry lists inside `tree`, so
// `tree` must outlive it and its dirs must not change meanwhile.
DirIndex index_dirs(const TreeState& tree) {
  DirIndex index;
  for (const auto& [dir, entries] : tree.dirs) index.emplace(dir, &entries);
  return index;
}

const std::vector<DirEntry>* find_dir(const DirIndex& index, std::string_view dir) {
  auto it = index.find(dir);
  return it == index.end() ? nullptr : it->second;
}

// Lists one directory for the tree: sorted by name, links to directories dropped.
bool read_dir(const std::string& dir, const DirIndex& previous, std::vector<DirEntry>& out) {
  ListOutcome outcome = list_directory(dir, true, out);
  if (outcome == ListOutcome::gone) return false;
  // Only this directory's own listing is carried over; the subdirectories it names are still
  // queued by read_tree and read afresh. With no earlier listing the directory is left out of the
  // tree.
  if (outcome == ListOutcome::unreadable) {
    const std::vector<DirEntry>* before = find_dir(previous, dir);
    if (!before) return false;
    out = *before;
    return true;
  }
  std::erase_if(out, [](const DirEntry& e) { return e.kind == EntryKind::dir_link; });
  // diff_dir steps through two listings side by side and needs both in this order.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// The entry pointers here and in Lone point into the trees given to diff_trees, so they are good
// only while those trees live unchanged.
struct Change {
  std::string path;
  const DirEntry* entry;
  bool added;  // false: modified in place
};

// One side's view of an entry that exists on one side only.
struct Lone {
  std::string path;
  const DirEntry* entry;
};

// A renamed file sits in both lists, under its old path and its new one, until to_events matches
// the two.
struct DiffWork {
  std::vector<Lone> removed;
  std::vector<Change> changes;
};

// Adds direct entries only: each directory below has its own item in before.dirs, which diff_trees
// visits separately.
void removed_subtree(const std::string& dir, const std::vector<DirEntry>& entries, DiffWork& work) {
  for (const DirEntry& entry : entries) work.removed.push_back({join_path(dir, entry.name), &entry});
}

// Merges two sorted listings in one pass. With a, c before and b, c after, a is removed, b is
// added, and c is compared by status. A null `before` means a directory not seen earlier, so all
// of its entries count as added.
void diff_dir(const std::string& dir, const std::vector<DirEntry>* before, const std::vector<DirEntry>& after,
              DiffWork& work) {
  static const std::vector<DirEntry> kEmpty;
  const std::vector<DirEntry>& old = before ? *before : kEmpty;
  size_t i = 0, j = 0;
  while (i < old.size() || j < after.size()) {
    // Once one side is used up, the order is fixed so that the rest of the other side drains as
    // removals or additions.
    int order = i == old.size() ? 1 : j == after.size() ? -1 : old[i].name.compare(after[j].name);
    if (order < 0) {
      work.removed.push_back({join_path(dir, old[i].name), &old[i]}), ++i;
    } else if (order > 0) {
      work.changes.push_back({join_path(dir, after[j].name), &after[j], true}), ++j;
    } else if (old[i].is_file() != after[j].is_file()) {
      // A name that changed between file and non-file is a removal plus an addition, since a
      // modification could not express the change of kind.
      work.removed.push_back({join_path(dir, old[i].name), &old[i]});
      work.changes.push_back({join_path(dir, after[j].name), &after[j], true}), ++i, ++j;
    } else {
      // A directory's changed status is passed over; what changed inside it shows up when its own
      // listing is compared.
      if (after[j].is_file() && !(old[i].status == after[j].status))
        work.changes.push_back({join_path(dir, after[j].name), &after[j], false});
      ++i, ++j;
    }
  }
}

using InodeKey = std::pair<uint64_t, uint64_t>;

FileEvent event_of(EventKind kind, const DirEntry& entry, std::string src, std::string dest = {}) {
  return {kind, entry.kind == EntryKind::directory, std::move(src), std::move(dest)};
}

// Matches additions with removals by device and inode. If a/x was removed and b/y added with the
// same pair, one moved event from a/x to b/y replaces the deletion and the creation.
std::vector<FileEvent> to_events(DiffWork& work) {
  std::map<InodeKey, size_t> removed_by_inode;
  for (size_t k = 0; k < work.removed.size(); ++k) {
    const FileStatus& st = work.removed[k].entry->status;
    // Removed hard links to one inode share a key; emplace keeps the first, and the others stay
    // unpaired and are reported deleted.
    removed_by_inode.emplace(InodeKey{st.device, st.inode}, k);
  }
  std::vector<bool> paired(work.removed.size(), false);
  std::vector<FileEvent> tail;
  for (Change& change : work.changes) {
    const FileStatus& st = change.entry->status;
    auto it = change.added ? removed_by_inode.find({st.device, st.inode}) : removed_by_inode.end();
    // Inode numbers are reused, so a new directory may carry the number of a deleted file; the
    // kinds must agree before this counts as a move.
    if (it != removed_by_inode.end() &&
        work.removed[it->second].entry->is_file() == change.entry->is_file()) {
      paired[it->second] = true;
      tail.push_back(event_of(EventKind::moved, *change.entry, work.removed[it->second].path, change.path));
      // Each removed path can be the source of one move only; a second new link to the same inode
      // is reported created.
      removed_by_inode.erase(it);
    } else {
      tail.push_back(
          event_of(change.added ? EventKind::created : EventKind::modified, *change.entry, change.path));
    }
  }
  std::vector<FileEvent> events;
  for (size_t k = 0; k < work.removed.size(); ++k)
    if (!paired[k])
      events.push_back(event_of(EventKind::deleted, *work.removed[k].entry, work.removed[k].path));
  // Deletions go ahead so that a path removed and then taken again ends up present: its creation
  // comes after its deletion.
  events.insert(events.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return events;
}

// Records keep modification times as seconds in a double: about 0.2 us of
// resolution today, so equal times may differ by that much.
constexpr double kTimeTolerance = 1e-6;

bool same_as_recorded(const KnownFile& known, const FileStatus& status) {
  return known.size == status.size &&
         std::fabs(known.modify_time - status.modified.seconds()) < kTimeTolerance;
}

}  // namespace

TreeState read_tree(const std::string& root, const TreeState& previous, const std::stop_token& stop) {
  DirIndex previous_dirs = index_dirs(previous);
  TreeState tree;
  std::vector<std::string> pending{root};
  while (!pending.empty() && !stop.stop_requested()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<DirEntry> entries;
    // A directory that vanished after its parent was listed is skipped here, although the parent's
    // listing still names it. Skipping the root the same way is what makes its tree empty.
    if (!read_dir(dir, previous_dirs, entries)) continue;
    // Pushed in reverse so that subdirectories are entered in name order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->kind == EntryKind::directory) pending.push_back(join_path(dir, it->name));
    tree.dirs.emplace_back(std::move(dir), std::move(entries));
  }
  return tree;
}

// A directory missing from `after` gives up its entries as removals, and one missing from `before`
// has its entries added. When d is renamed to e, d/x and e/x therefore meet in to_events and
// become a move of their own, beside the move of the directory.
std::vector<FileEvent> diff_trees(const TreeState& before, const TreeState& after) {
  DirIndex before_dirs = index_dirs(before);
  DirIndex after_dirs = index_dirs(after);
  DiffWork work;
  for (const auto& [dir, entries] : before.dirs)
    if (!find_dir(after_dirs, dir)) removed_subtree(dir, entries, work);
  for (const auto& [dir, entries] : after.dirs) diff_dir(dir, find_dir(before_dirs, dir), entries, work);
  return to_events(work);
}

// No moves are recognised here: a renamed file comes out as a creation of the new path and a
// deletion of the old one. `seen` holds views into `found`, which has to stay unchanged until the
// end.
void reconcile(EventHandler& handler, const std::string& root, const FoundFiles& found,
               const std::stop_token& stop) {
  std::unordered_map<std::string, KnownFile> known;
  for (KnownFile& file : handler.known_files(root)) known.emplace(file.path, std::move(file));
  std::unordered_set<std::string_view> seen;
  for (const auto& [path, status] : found) {
    if (stop.stop_requested()) return;
    seen.insert(path);
    auto it = known.find(path);
    if (it == known.end() || !same_as_recorded(it->second, status))
      handler.dispatch({EventKind::created, false, path, {}});
  }
  // Checked one by one: a recorded path may be a link's target, found under another name.
  for (const auto& [path, file] : known) {
    if (stop.stop_requested()) return;
    if (!seen.count(path) && !path_exists(path)) handler.dispatch({EventKind::deleted, false, path, {}});
  }
}

PollingWatcher::PollingWatcher(std::chrono::milliseconds interval) : interval_(interval) {}

void PollingWatcher::watch(std::unique_ptr<EventHandler> handler) {
  std::vector<DirEntry> probe;
  // read_tree would quietly return an empty tree for a missing root, so this probe is what turns
  // that into an exception. ENOENT steps in when errno is zero, which would otherwise read as
  // success.
  if (list_directory(root(), false, probe) != ListOutcome::listed)
    throw std::system_error(errno ? errno : ENOENT, std::generic_category(), root());
  handler_ = std::move(handler);
  tree_ = read_tree(root(), TreeState{}, stop_token());
}

void PollingWatcher::run() {
  while (sleep_for(interval_)) poll_once(*handler_, root(), tree_, stop_token());
}

void poll_once(EventHandler& handler, const std::string& root, TreeState& tree, const std::stop_token& stop) {
  TreeState next = read_tree(root, tree, stop);
  if (stop.stop_requested()) return;  // an interrupted reading is incomplete, not a mass deletion
  for (const FileEvent& event : diff_trees(tree, next)) {
    // Leaving here keeps the old `tree`, so a later pass over it would find the events already
    // dispatched once more. The same holds when dispatch throws.
    if (stop.stop_requested()) return;
    handler.dispatch(event);
  }
  tree = std::move(next);
}

}  // namespace ql::watch
