#pragma once
// Finds which records of a chunk hold a lower-cased query in their names.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ql::search_detail {

// Which of a record's names hold the query.
constexpr unsigned kInFilename = 1;
constexpr unsigned kInDirname = 2;

// Whether the lower-cased query occurs in an already lower-cased name; an empty name never matches.
inline bool contains_lowered(std::string_view lower_text, std::string_view lower_q) {
  return !lower_text.empty() && lower_text.find(lower_q) != std::string_view::npos;
}

// Calls on_hit(i, mask) once for each record of `chunk`, in order, whose
// lower-cased names hold `lower_q` (not empty).
template <typename OnHit>
void scan_chunk(const RecordChunk& chunk, std::string_view lower_q, OnHit&& on_hit);

namespace internal {
// Position of the next occurrence of `needle` in `hay` at or after `from`, or npos.
size_t find_bytes(std::string_view hay, size_t from, std::string_view needle);
// The entry of `offsets` (ascending, one past the last entry at the end) whose text spans byte `at`.
size_t entry_at(const std::vector<uint32_t>& offsets, size_t at);
// Marks in `hit` (one flag per folder of the chunk) the folders whose name holds
// `lower_q`; false, leaving `hit` untouched, when none does.
bool mark_folders(const RecordChunk& chunk, std::string_view lower_q, std::vector<uint8_t>& hit);
// The first record at or after `from` whose file name holds `lower_q`, or SIZE_MAX.
inline size_t next_name_hit(const RecordChunk& chunk, size_t from, std::string_view lower_q) {
  size_t at = from < chunk.size() ? find_bytes(chunk.names, chunk.name_offsets[from], lower_q)
                                  : std::string_view::npos;
  return at == std::string_view::npos ? SIZE_MAX : entry_at(chunk.name_offsets, at);
}
}  // namespace internal

template <typename OnHit>
void scan_chunk(const RecordChunk& chunk, std::string_view lower_q, OnHit&& on_hit) {
  if (lower_q.find('\0') != std::string_view::npos) {
    // The buffers separate names with NUL, so such a query is compared name by name.
    for (size_t i = 0; i < chunk.size(); ++i) {
      unsigned mask = (contains_lowered(chunk.lower_filename(i), lower_q) ? kInFilename : 0u) |
                      (contains_lowered(chunk.lower_dirname(i), lower_q) ? kInDirname : 0u);
      if (mask) on_hit(i, mask);
    }
    return;
  }
  std::vector<uint8_t> folder_hit;
  if (!internal::mark_folders(chunk, lower_q, folder_hit)) {
    // The usual case: only file names can match, and one search of the buffer finds them.
    for (size_t i = internal::next_name_hit(chunk, 0, lower_q); i != SIZE_MAX;
         i = internal::next_name_hit(chunk, i + 1, lower_q))
      on_hit(i, kInFilename);
    return;
  }
  size_t name_hit = internal::next_name_hit(chunk, 0, lower_q);
  for (size_t i = 0; i < chunk.size(); ++i) {
    unsigned mask = folder_hit[chunk.folder_codes[i]] ? kInDirname : 0u;
    if (i == name_hit) {
      mask |= kInFilename;
      name_hit = internal::next_name_hit(chunk, i + 1, lower_q);
    }
    if (mask) on_hit(i, mask);
  }
}

}  // namespace ql::search_detail
