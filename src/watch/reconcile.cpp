#include "watch/reconcile.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace ql::watch {
namespace {

// Records keep modification times as seconds in a double: about 0.2 us of
// resolution today, so equal times may differ by that much.
constexpr double kTimeTolerance = 1e-6;

bool same_as_recorded(const KnownFile& known, const FileStatus& status) {
  return known.size == status.size &&
         std::fabs(known.modify_time - status.modified.seconds()) < kTimeTolerance;
}

}  // namespace

void reconcile(EventHandler& handler, const std::string& root, const FoundFiles& found,
               const std::atomic<bool>& stop) {
  std::unordered_map<std::string, KnownFile> known;
  for (KnownFile& file : handler.known_files(root)) known.emplace(file.path, std::move(file));
  std::unordered_set<std::string_view> seen;
  for (const auto& [path, status] : found) {
    if (stop.load()) return;
    seen.insert(path);
    auto it = known.find(path);
    if (it == known.end() || !same_as_recorded(it->second, status))
      handler.dispatch({EventKind::created, false, path, {}});
  }
  // Checked one by one: a recorded path may be a link's target, found under another name.
  for (const auto& [path, file] : known) {
    if (stop.load()) return;
    if (!seen.count(path) && !path_exists(path)) handler.dispatch({EventKind::deleted, false, path, {}});
  }
}

}  // namespace ql::watch
