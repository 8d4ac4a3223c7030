#pragma once
// The inotify watches of a tree, by descriptor and by directory.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ql::watch {

// Which directory each inotify watch stands for. A watch follows its directory
// when it is renamed, so the paths of a renamed subtree are rewritten here.
class WatchTable {
 public:
  // Records `wd` for `path`, replacing what either was recorded with before.
  void set(int wd, const std::string& path);
  const std::string* path_of(int wd) const;
  std::optional<int> wd_of(const std::string& path) const;
  // Rewrites the paths at or under `from` to lie under `to` instead.
  void move_subtree(const std::string& from, const std::string& to);
  // Forgets the watches at or under `dir`; returns their descriptors.
  std::vector<int> take_subtree(const std::string& dir);
  void erase(int wd);
  std::vector<int> all() const;
  size_t size() const { return by_wd_.size(); }

 private:
  // The paths at or under `dir`, in order.
  std::vector<std::string> subtree(const std::string& dir) const;

  std::unordered_map<int, std::string> by_wd_;
  std::map<std::string, int> by_path_;  // ordered, so a subtree is a contiguous range
};

}  // namespace ql::watch
