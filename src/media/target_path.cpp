#include "media/target_path.h"

#include <charconv>

#include "platform/paths.h"

namespace ql::media {
namespace {

// Digits beyond the size_t range are a root index past every scan directory.
std::optional<std::size_t> parse_root_index(const std::string& digits) {
  std::size_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || digits.empty()) return std::nullopt;
  return value;
}

std::string join_path(const std::string& root, const std::string& relp) {
  if (!relp.empty() && relp.front() == '/') return relp;
  if (relp.empty()) return root;
  return root.back() == '/' ? root + relp : root + "/" + relp;
}

}  // namespace

bool is_within_root(const std::string& path, const std::string& root) {
  if (path == root) return true;
  std::string prefix = root.back() == '/' ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

TargetResolution resolve_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                                const std::string& relp) {
  std::optional<std::size_t> index = parse_root_index(root_idx);
  if (!index || *index >= scan_dirs.size()) return {{}, Refusal::not_found};
  const std::string& root = scan_dirs[*index];
  std::string target = real_path(join_path(root, relp));
  if (!is_within_root(target, root)) return {{}, Refusal::forbidden};
  // No file name holds a NUL byte, but the system calls would read the name only up to it.
  if (relp.find('\0') != std::string::npos || !is_regular_file(target)) return {{}, Refusal::not_found};
  return {target, Refusal::none};
}

}  // namespace ql::media
