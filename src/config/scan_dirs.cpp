/*
 * Turns configured entries into a duplicate-free list of real paths in configured order, never
 * empty on return. It tests every entry before throwing, so one error names all bad entries as
 * they were written.
 */
#include "config/scan_dirs.h"

#include <algorithm>
#include <stdexcept>

#include "platform/filesystem.h"
#include "platform/paths.h"

namespace ql {
namespace {

// ['/a', '~/b']
std::string quoted_list(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + entries[i] + "'";
  }
  return text + "]";
}

}  // namespace

std::vector<std::string> normalise_scan_dirs(const std::vector<std::string>& configured) {
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  for (const std::string& entry : configured) {
    std::string path = real_path(expand_user(entry));
    if (!is_directory(path)) {
      rejected.push_back(entry);
    } else if (std::find(accepted.begin(), accepted.end(), path) == accepted.end()) {
      accepted.push_back(path);
    }
  }
  if (!rejected.empty()) throw std::runtime_error("配置的扫描目录不可访问: " + quoted_list(rejected));
  // Reached with nothing accepted only when `configured` is empty, since a rejected entry has
  // already thrown.
  if (accepted.empty()) accepted.push_back(real_path(current_dir()));
  return accepted;
}

}  // namespace ql
