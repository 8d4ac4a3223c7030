#include "search/search.h"

#include <algorithm>
#include <array>

#include "search/column_filter.h"
#include "search/name_scan.h"
#include "search/page_select.h"
#include "util/text.h"

namespace ql {
namespace {

using search_detail::Candidate;
using search_detail::ColumnFilter;
using search_detail::find_rows;
using search_detail::mark_rows;
using search_detail::PageSelector;

// Which of a record's names hold the query.
constexpr unsigned kInFilename = 1;
constexpr unsigned kInDirname = 2;

// Whether the lower-cased query occurs in an already lower-cased name; an empty name never matches.
bool contains_lowered(std::string_view lower_text, std::string_view lower_q) {
  return !lower_text.empty() && lower_text.find(lower_q) != std::string_view::npos;
}

// What a query needs to know of a record: whether its file name holds the
// query, whether its folder's does. A field whose match changes no record's
// rank (a weight of 0) is not looked at.
struct Matching {
  bool names = true;
  bool folders = true;
};

// The records of one chunk whose names hold the query, reused from chunk to chunk.
struct Hits {
  std::vector<uint32_t> rows;  // in order
  std::vector<uint8_t> masks;  // which names hold it, by hit
  size_t count = 0;
  bool folders = false;  // whether any folder name of the chunk holds it
  std::vector<uint8_t> folder_hit, place_hit;

  uint32_t* rows_for(size_t n) {
    if (rows.size() < n) rows.resize(n);
    return rows.data();
  }
};

// Marks in hits.place_hit, by place code, the places whose folder name holds
// `lower_q`; false, marking nothing, when none does.
bool mark_places(const RecordChunk& chunk, std::string_view lower_q, Hits& hits) {
  uint32_t* rows = hits.rows_for(chunk.folder_count());
  size_t n = find_rows(chunk.folder_names, chunk.folder_offsets.data(), chunk.folder_count(), lower_q, rows);
  if (n == 0) return false;
  hits.folder_hit.assign(chunk.folder_count(), 0);
  for (size_t k = 0; k < n; ++k) hits.folder_hit[rows[k]] = 1;
  hits.place_hit.resize(chunk.places.size());
  for (size_t p = 0; p < chunk.places.size(); ++p)
    hits.place_hit[p] = hits.folder_hit[chunk.places[p].folder_code] ? kInDirname : 0;
  return true;
}

// Finds, in order, the records of `chunk` whose lower-cased names hold `lower_q`
// (not empty), and which of their names do.
void scan_chunk(const RecordChunk& chunk, std::string_view lower_q, Matching matching, Hits& hits) {
  const size_t size = chunk.size();
  if (hits.masks.size() < size) hits.masks.resize(size);
  uint32_t* rows = hits.rows_for(size);
  uint8_t* masks = hits.masks.data();
  hits.count = 0;
  if (lower_q.find('\0') != std::string_view::npos) {
    // The buffers separate names with NUL, so such a query is compared name by name.
    for (size_t i = 0; i < size; ++i) {
      unsigned mask = (contains_lowered(chunk.lower_filename(i), lower_q) ? kInFilename : 0u) |
                      (contains_lowered(chunk.lower_dirname(i), lower_q) ? kInDirname : 0u);
      if (mask) rows[hits.count] = static_cast<uint32_t>(i), masks[hits.count++] = static_cast<uint8_t>(mask);
    }
    hits.folders = true;
    return;
  }
  hits.folders = matching.folders && mark_places(chunk, lower_q, hits);
  if (!hits.folders) {
    // The usual case: only file names can match, and they are met in order.
    if (matching.names) hits.count = find_rows(chunk.names, chunk.name_offsets.data(), size, lower_q, rows);
    std::fill_n(masks, hits.count, static_cast<uint8_t>(kInFilename));
    return;
  }
  std::fill_n(masks, size, uint8_t{0});
  if (matching.names) mark_rows(chunk.names, chunk.name_offsets.data(), size, lower_q, masks, kInFilename);
  const uint8_t* place_hit = hits.place_hit.data();
  const uint16_t* places = chunk.place_codes.data();
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {
    // In place: entry n is written after entry i >= n was read.
    auto mask = static_cast<uint8_t>(masks[i] | place_hit[places[i]]);
    rows[n] = static_cast<uint32_t>(i);
    masks[n] = mask;
    n += mask != 0;
  }
  hits.count = n;
}

int64_t weight_of(const Weights& weights, const std::string& field) {
  auto it = weights.find(field);
  return it == weights.end() ? 0 : it->second;
}

// Places [begin, end) of the ordered results, clamped to `limit` so that huge
// page numbers neither overflow nor allocate.
std::pair<size_t, size_t> page_window(int64_t page, int64_t page_size, size_t limit) {
  if (page < 1 || page_size < 1) return {0, 0};
  __int128 begin = static_cast<__int128>(page - 1) * page_size;
  __int128 end = begin + page_size;
  auto clamp = [limit](__int128 v) { return static_cast<size_t>(std::min<__int128>(v, limit)); };
  return {clamp(begin), clamp(end)};
}

// The score of each match mask (index 1: file name, 2: folder, 3: both) turned
// into ranks that order the same way; 0 marks a mask that does not qualify.
std::array<uint32_t, 4> score_ranks(const Weights& weights) {
  std::array<Score, 4> scores{0, weight_of(weights, "filename"), weight_of(weights, "dirname"), 0};
  scores[3] = scores[1] + scores[2];
  std::array<uint32_t, 4> ranks{};
  for (size_t m = 1; m < 4; ++m) {
    if (scores[m] <= 0) continue;
    ranks[m] = 1;
    for (size_t other = 1; other < 4; ++other) ranks[m] += scores[other] < scores[m] ? 1 : 0;
  }
  return ranks;
}

// A run of whole chunks of the snapshot, searched as one part.
struct Part {
  size_t first_chunk = 0, end_chunk = 0;
  uint32_t start = 0;  // index position of its first record
};

// `count` parts of about equal numbers of records, in index order.
std::vector<Part> split_parts(const IndexSnapshot& items, size_t count) {
  const auto& chunks = items.chunks();
  std::vector<Part> parts;
  Part part;
  size_t records = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    records += chunks[c]->size();
    if (records * count >= items.size() * (parts.size() + 1) || c + 1 == chunks.size()) {
      part.end_chunk = c + 1;
      parts.push_back(part);
      part = Part{c + 1, c + 1, static_cast<uint32_t>(records)};
    }
  }
  return parts;
}

size_t part_count(const IndexSnapshot& items, const SearchSplit& split) {
  if (split.workers == nullptr) return 1;
  size_t by_size = items.size() / std::max<size_t>(split.min_part_records, 1);
  return std::clamp<size_t>(std::min<size_t>(split.workers->width(), by_size), 1,
                            std::max<size_t>(items.chunks().size(), 1));
}

// Calls f(chunk, start) for each chunk of the part, with the index position of its first record.
template <typename F>
void for_each_chunk(const IndexSnapshot& items, const Part& part, F&& f) {
  uint32_t start = part.start;
  for (size_t c = part.first_chunk; c < part.end_chunk; ++c) {
    const RecordChunk& chunk = *items.chunks()[c];
    f(chunk, start);
    start += static_cast<uint32_t>(chunk.size());
  }
}

struct Picked {
  size_t total = 0;
  std::vector<Candidate> window;
};

class Search {
 public:
  Search(const IndexSnapshot& items, const ColumnFilter& filter, size_t begin, size_t end,
         const SearchSplit& split)
      : items_(items),
        filter_(filter),
        begin_(begin),
        end_(end),
        workers_(split.workers),
        parts_(split_parts(items, part_count(items, split))) {}

  Picked list() const {
    if (end_ > search_detail::kHeapPlaces) return list_deep();
    std::vector<PageSelector> selectors(parts_.size(), PageSelector(begin_, end_));
    run_parts(workers_, parts_.size(), [&](size_t p) {
      PageSelector& selector = selectors[p];
      std::vector<uint32_t> passing;
      // Walked from the end: libraries grow by appending newer files, and meeting
      // the newest first lets the page heap turn the rest away at a glance.
      const Part& part = parts_[p];
      uint32_t chunk_end = part.start;
      for (size_t c = part.first_chunk; c < part.end_chunk; ++c) chunk_end += items_.chunks()[c]->size();
      for (size_t c = part.end_chunk; c-- > part.first_chunk;) {
        const RecordChunk& chunk = *items_.chunks()[c];
        uint32_t chunk_start = chunk_end - static_cast<uint32_t>(chunk.size());
        chunk_end = chunk_start;
        // Earlier records come first in index order: a tie goes before the last
        // of the best so far, an older record does not.
        if (selector.full() && chunk.newest_modify_time < selector.last_kept().time) {
          selector.add_count(filter_.active() ? select(chunk, passing) : chunk.size());
          continue;
        }
        for (size_t k = select(chunk, passing); k-- > 0;)
          selector.add({chunk.modify_times[passing[k]], 0, chunk_start + passing[k]});
      }
    });
    return merged(selectors);
  }

  Picked match(std::string_view lower_q, const Weights& weights) const {
    std::array<uint32_t, 4> ranks = score_ranks(weights);
    if (ranks[1] == 0 && ranks[2] == 0 && ranks[3] == 0) return {};
    Matching matching{ranks[1] != 0 || ranks[3] != ranks[2], ranks[2] != 0 || ranks[3] != ranks[1]};
    std::vector<PageSelector> selectors(parts_.size(), PageSelector(begin_, end_));
    run_parts(workers_, parts_.size(), [&](size_t p) {
      PageSelector& selector = selectors[p];
      Hits hits;
      for_each_chunk(items_, parts_[p], [&](const RecordChunk& chunk, uint32_t start) {
        ColumnFilter::InChunk in_chunk = filter_.in(chunk);
        scan_chunk(chunk, lower_q, matching, hits);
        const uint32_t* rows = hits.rows.data();
        const uint8_t* masks = hits.masks.data();
        uint32_t best = hits.folders ? std::max({ranks[1], ranks[2], ranks[3]}) : ranks[1];
        // Later records of a part come later in index order, so a tie never
        // goes before the last of the best so far.
        if (selector.full() &&
            !(best > selector.last_kept().rank ||
              (best == selector.last_kept().rank && chunk.newest_modify_time > selector.last_kept().time))) {
          size_t n = 0;
          for (size_t k = 0; k < hits.count; ++k)
            n += size_t{ranks[masks[k]] != 0} & size_t{in_chunk.passes(rows[k])};
          selector.add_count(n);
          return;
        }
        const double* times = chunk.modify_times.data();
        for (size_t k = 0; k < hits.count; ++k) {
          uint32_t i = rows[k], rank = ranks[masks[k]];
          if (rank && in_chunk.passes(i)) selector.add({times[i], rank, start + i});
        }
      });
    });
    return merged(selectors);
  }

 private:
  // Positions in the chunk of its records that pass, in order.
  size_t select(const RecordChunk& chunk, std::vector<uint32_t>& passing) const {
    if (passing.size() < chunk.size()) passing.resize(chunk.size());
    return filter_.in(chunk).select(passing.data());
  }

  // A deep page of a listing: the passing records are streamed three times
  // rather than held.
  Picked list_deep() const {
    auto for_each_part = [&](size_t p, auto&& f) {
      std::vector<uint32_t> passing;
      for_each_chunk(items_, parts_[p], [&](const RecordChunk& chunk, uint32_t start) {
        size_t n = select(chunk, passing);
        for (size_t k = 0; k < n; ++k) f(Candidate{chunk.modify_times[passing[k]], 0, start + passing[k]});
      });
    };
    search_detail::Selection s =
        search_detail::select_by_time(parts_.size(), for_each_part, begin_, end_, workers_);
    return {s.count, std::move(s.window)};
  }

  Picked merged(std::vector<PageSelector>& selectors) const {
    Picked picked;
    for (const PageSelector& s : selectors) picked.total += s.count();
    picked.window = PageSelector::take(selectors, workers_);
    return picked;
  }

  const IndexSnapshot& items_;
  const ColumnFilter& filter_;
  const size_t begin_, end_;
  SearchWorkers* const workers_;
  const std::vector<Part> parts_;
};

std::vector<FileMetaPtr> records_at(const IndexSnapshot& items, const std::vector<Candidate>& picked) {
  std::vector<size_t> chunk_starts{0};
  for (const auto& chunk : items.chunks()) chunk_starts.push_back(chunk_starts.back() + chunk->size());
  std::vector<FileMetaPtr> out;
  out.reserve(picked.size());
  for (const Candidate& c : picked) {
    auto next = std::upper_bound(chunk_starts.begin(), chunk_starts.end(), c.position);
    size_t k = static_cast<size_t>(next - chunk_starts.begin()) - 1;
    out.push_back(items.chunks()[k]->record(c.position - chunk_starts[k]));
  }
  return out;
}

}  // namespace

SearchResult search(const IndexSnapshot& items, std::string_view q, const Weights& weights, int64_t page,
                    int64_t page_size, const std::optional<SearchFilters>& filters,
                    const SearchSplit& split) {
  auto [begin, end] = page_window(page, page_size, items.size());
  ColumnFilter filter(filters);
  Search run(items, filter, begin, end, split);
  Picked picked = q.empty() ? run.list() : run.match(to_lower(q), weights);
  return {picked.total, records_at(items, picked.window)};
}

}  // namespace ql
