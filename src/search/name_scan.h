#pragma once
// Finds which records of a chunk hold a lower-cased query in their names.
#include <cstddef>
#include <string_view>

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
// The record whose names span byte `at` of the chunk's buffer.
size_t record_at(const RecordChunk& chunk, size_t at);
}  // namespace internal

template <typename OnHit>
void scan_chunk(const RecordChunk& chunk, std::string_view lower_q, OnHit&& on_hit) {
  if (lower_q.find('\0') != std::string_view::npos) {
    // The buffer separates names with NUL, so such a query is compared name by name.
    for (size_t i = 0; i < chunk.size(); ++i) {
      unsigned mask = (contains_lowered(chunk.records[i]->lower_filename(), lower_q) ? kInFilename : 0u) |
                      (contains_lowered(chunk.records[i]->lower_dirname(), lower_q) ? kInDirname : 0u);
      if (mask) on_hit(i, mask);
    }
    return;
  }
  std::string_view names = chunk.names;
  size_t current = 0;
  unsigned mask = 0;
  for (size_t at = internal::find_bytes(names, 0, lower_q); at != std::string_view::npos;) {
    size_t i = internal::record_at(chunk, at);
    bool in_dirname = at >= chunk.dirname_offsets[i];
    if (mask && i != current) on_hit(current, mask), mask = 0;
    current = i;
    mask |= in_dirname ? kInDirname : kInFilename;
    // One hit per name is enough: go on from the start of the next name.
    at = internal::find_bytes(names, in_dirname ? chunk.name_offsets[i + 1] : chunk.dirname_offsets[i],
                              lower_q);
  }
  if (mask) on_hit(current, mask);
}

}  // namespace ql::search_detail
