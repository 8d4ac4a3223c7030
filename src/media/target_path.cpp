/*
 * Picks the scan directory a route's index names and leaves opening the rest of the path to
 * open_below; text that is no valid index ends as not_found before any file is touched.
 */
#include "media/target_path.h"

#include <charconv>
#include <optional>

namespace ql::media {
namespace {

// Digits beyond the size_t range are a root index past every scan directory.
std::optional<std::size_t> parse_root_index(const std::string& digits) {
  std::size_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars stops at the first non-digit, so "12a" would pass as 12 without the comparison of
  // ptr with end.
  if (ec != std::errc() || ptr != end || digits.empty()) return std::nullopt;
  return value;
}

}  // namespace

FileBelowRoot open_target(const std::vector<std::string>& scan_dirs, const std::string& root_idx,
                          const std::string& relp) {
  std::optional<std::size_t> index = parse_root_index(root_idx);
  if (!index || *index >= scan_dirs.size()) {
    FileBelowRoot refused;
    refused.refusal = OpenRefusal::not_found;
    return refused;
  }
  return open_below(scan_dirs[*index], relp);
}

}  // namespace ql::media
