/*
 * Searches a chunk's joined name buffers in one pass and maps byte positions back to entries
 * through the offset tables, instead of searching name by name.
 */
#include "search/name_scan.h"

#include <string.h>

#include <algorithm>

namespace ql::search_detail::internal {

size_t find_bytes(std::string_view hay, size_t from, std::string_view needle) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

size_t entry_at(const std::vector<uint32_t>& offsets, size_t at) {
  auto next = std::upper_bound(offsets.begin(), offsets.end(), at);
  // With offsets {0, 4, 9}, byte 4 gives upper_bound index 2, hence entry 1.
  return static_cast<size_t>(next - offsets.begin()) - 1;
}

bool mark_folders(const RecordChunk& chunk, std::string_view lower_q, std::vector<uint8_t>& hit) {
  bool any = false;
  for (size_t at = find_bytes(chunk.folder_names, 0, lower_q); at != std::string_view::npos;) {
    size_t f = entry_at(chunk.folder_offsets, at);
    if (!any) hit.assign(chunk.folder_count(), 0), any = true;
    hit[f] = 1;
    // Resuming at the next folder's start skips further hits in this one; the closing offset
    // serves the last folder.
    at = find_bytes(chunk.folder_names, chunk.folder_offsets[f + 1], lower_q);
  }
  return any;
}

}  // namespace ql::search_detail::internal
