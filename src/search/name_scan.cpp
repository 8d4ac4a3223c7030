#include "search/name_scan.h"

#include <string.h>

#include <algorithm>

namespace ql::search_detail::internal {

size_t find_bytes(std::string_view hay, size_t from, std::string_view needle) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

size_t record_at(const RecordChunk& chunk, size_t at) {
  auto next = std::upper_bound(chunk.name_offsets.begin(), chunk.name_offsets.end(), at);
  return static_cast<size_t>(next - chunk.name_offsets.begin()) - 1;
}

}  // namespace ql::search_detail::internal
