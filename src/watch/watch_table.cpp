#include "watch/watch_table.h"

#include <utility>

#include "platform/paths.h"

namespace ql::watch {

// Clears both stale halves first: with 1 for a and 2 for b, set(1, "b") drops a and descriptor 2,
// leaving only 1 for b. `path` must not refer to the string path_of gives for `wd`, because erase
// destroys it.
void WatchTable::set(int wd, const std::string& path) {
  erase(wd);
  if (auto old = by_path_.find(path); old != by_path_.end()) by_wd_.erase(old->second);
  by_wd_[wd] = path;
  by_path_[path] = wd;
}

const std::string* WatchTable::path_of(int wd) const {
  auto it = by_wd_.find(wd);
  return it == by_wd_.end() ? nullptr : &it->second;
}

std::optional<int> WatchTable::wd_of(const std::string& path) const {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> WatchTable::subtree(const std::string& dir) const {
  std::vector<std::string> paths;
  // Looked up apart from the range below, because a sibling such as "dir-old" sorts between "dir"
  // and "dir/".
  if (by_path_.count(dir)) paths.push_back(dir);
  // Everything below `dir` sorts, contiguously, from "dir/" on.
  for (auto it = by_path_.lower_bound(join_path(dir, ""));
       it != by_path_.end() && path_within(it->first, dir); ++it)
    paths.push_back(it->first);
  return paths;
}

void WatchTable::move_subtree(const std::string& from, const std::string& to) {
  std::vector<std::pair<int, std::string>> moved;
  for (const std::string& path : subtree(from)) {
    // Moving /t/a to /t/b turns /t/a/x into "/t/b" plus "/x"; for the directory itself the suffix
    // is empty.
    moved.emplace_back(by_path_.at(path), to + path.substr(from.size()));
    by_path_.erase(path);
  }
  for (auto& [wd, path] : moved) set(wd, path);
}

std::vector<int> WatchTable::take_subtree(const std::string& dir) {
  std::vector<int> wds;
  for (const std::string& path : subtree(dir)) wds.push_back(by_path_.at(path));
  for (int wd : wds) erase(wd);
  return wds;
}

void WatchTable::erase(int wd) {
  auto it = by_wd_.find(wd);
  if (it == by_wd_.end()) return;
  by_path_.erase(it->second);
  by_wd_.erase(it);
}

std::vector<int> WatchTable::all() const {
  std::vector<int> wds;
  wds.reserve(by_wd_.size());
  for (const auto& [wd, path] : by_wd_) wds.push_back(wd);
  return wds;
}

}  // namespace ql::watch
