#pragma once
// Filtering, matching, scoring, ordering and paging of index records. Pure
// functions of their arguments: no state, no lock, no I/O, records only read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"
#include "index/record_chunk.h"
#include "search/search_workers.h"

namespace ql {

// What the search endpoint asks to filter on; an absent field is no bound,
// a bound of 0 is a bound.
struct SearchFilters {
  std::optional<std::vector<std::string>> fmt_list;  // lower-case extensions; empty means every format
  std::optional<double> size_min_mb;
  std::optional<double> size_max_mb;
  std::optional<double> time_start;  // seconds since the epoch
  std::optional<double> time_end;
};

// Field name to weight; only "filename" and "dirname" are read, a missing one counts 0.
using Weights = std::map<std::string, int64_t>;
// Wide enough that adding two 64-bit weights never overflows.
using Score = __int128;

struct SearchResult {
  size_t total = 0;               // qualifying records, whatever the page
  std::vector<FileMetaPtr> page;  // the requested page, in result order
};

// How a search over a large snapshot is cut into parts, runs of whole chunks
// that are searched at once and merged: the count of each, and the best of each
// for the page. Without workers, or below two parts' worth of records, a search
// is one pass over the whole snapshot; the answer is the same either way.
struct SearchSplit {
  // Below this many records a part costs more to hand over than it saves (a
  // helper wakes in tens of microseconds; 64K records take about a millisecond).
  static constexpr size_t kMinPartRecords = size_t{1} << 16;

  SearchWorkers* workers = nullptr;
  size_t min_part_records = kMinPartRecords;
};

// One page of the records that pass `filters` and, for a non-empty `q`, score
// above 0; ordered newest first (listing) or by score then newest first, ties
// in index order. Pages count from 1; a page below 1 is empty.
SearchResult search(const IndexSnapshot& items, std::string_view q, const Weights& weights, int64_t page,
                    int64_t page_size, const std::optional<SearchFilters>& filters = std::nullopt,
                    const SearchSplit& split = {});

}  // namespace ql
