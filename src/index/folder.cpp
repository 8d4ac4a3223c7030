/*
 * Packs a directory's path, name and, when it differs, lower-cased name into one string, and
 * shares the resulting immutable folders through a mutex-guarded map.
 */
#include "index/folder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "util/text.h"

namespace ql {

FolderPtr Folder::make(std::string_view path, std::string_view name) {
  if (path.size() + name.size() >= std::numeric_limits<uint32_t>::max() / 4)
    throw std::length_error("path too long to index");
  FolderPtr folder(new Folder);
  Folder& f = const_cast<Folder&>(*folder);
  std::string lower = to_lower(name);
  f.path_end_ = static_cast<uint32_t>(path.size());
  f.name_size_ = static_cast<uint32_t>(name.size());
  f.lower_differs_ = lower != name;
  f.text_.reserve(path.size() + 1 + name.size() + (f.lower_differs_ ? lower.size() : 0));
  f.text_.append(path).append(1, '\0').append(name);
  if (f.lower_differs_) f.text_.append(lower);
  return folder;
}

std::string_view Folder::lower_name() const {
  if (!lower_differs_) return name();
  // For "/a" and "Pics" the lower-cased part starts at 2 + 1 + 4 = 7.
  return std::string_view(text_).substr(path_end_ + 1 + name_size_);
}

FolderPtr FolderCache::get(std::string_view path, std::string_view name) {
  thread_local std::string key;
  key.assign(path).append(1, '\0').append(name);
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  if (folders_.size() >= sweep_at_) {
    // A count of one means only the map holds the folder, and the lock keeps get from handing it
    // out meanwhile.
    std::erase_if(folders_, [](const auto& entry) { return entry.second->only_owner(); });
    sweep_at_ = std::max(kMinSweepSize, folders_.size() * 2);
  }
  FolderPtr folder = Folder::make(path, name);
  // The map key must view the folder's own text: the next call on this thread overwrites `key`.
  folders_.emplace(folder->key(), folder);
  return folder;
}

}  // namespace ql
