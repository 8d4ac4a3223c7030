#include "search/search.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <limits>

#include "search/page_select.h"
#include "util/text.h"

namespace ql {
namespace {

using search_detail::Candidate;
using search_detail::PageSelector;

// The filters of one search, prepared once and applied per record through the
// chunk's columns.
class ColumnFilter {
 public:
  explicit ColumnFilter(const std::optional<SearchFilters>& filters) {
    if (!filters) return;
    if (filters->fmt_list) formats_ = *filters->fmt_list;
    size_min_ = filters->size_min_mb.value_or(-kInf);
    size_max_ = filters->size_max_mb.value_or(kInf);
    time_start_ = filters->time_start.value_or(-kInf);
    time_end_ = filters->time_end.value_or(kInf);
    active_ = !formats_.empty() || filters->size_min_mb || filters->size_max_mb || filters->time_start ||
              filters->time_end;
  }

  // The filters bound to one chunk, with the format filter resolved to its format codes.
  class InChunk {
   public:
    // Bounds are inclusive and compared as doubles; an absent bound is an
    // infinite one, which drops nothing, as no comparison with it holds. The tests
    // are combined without branches: on a library in no particular order each of
    // them would be a coin toss for the branch predictor.
    bool passes(size_t i) const {
      if (!filter_.active_) return true;
      double size = chunk_.sizes_mb[i], time = chunk_.modify_times[i];
      return !(size < filter_.size_min_) & !(size > filter_.size_max_) & !(time < filter_.time_start_) &
             !(time > filter_.time_end_) & (accepted_[chunk_.format_codes[i]] != 0);
    }

    // Writes the positions of the passing records, in order, to `out` (room for
    // the chunk's size); returns how many pass.
    size_t select(uint32_t* out) const {
      size_t n = 0;
      for (size_t i = 0; i < chunk_.size(); ++i) {
        out[n] = static_cast<uint32_t>(i);
        n += passes(i) ? 1 : 0;
      }
      return n;
    }

   private:
    friend class ColumnFilter;
    InChunk(const ColumnFilter& filter, const RecordChunk& chunk) : filter_(filter), chunk_(chunk) {}
    const ColumnFilter& filter_;
    const RecordChunk& chunk_;
    std::vector<uint8_t> accepted_;  // by format code; all set when no format filter is set
  };

  InChunk in(const RecordChunk& chunk) const {
    InChunk bound(*this, chunk);
    if (!active_) return bound;
    bound.accepted_.reserve(chunk.formats.size());
    for (const std::string& format : chunk.formats)
      bound.accepted_.push_back(formats_.empty() ||
                                std::find(formats_.begin(), formats_.end(), format) != formats_.end());
    return bound;
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  bool active_ = false;
  std::vector<std::string> formats_;
  double size_min_ = -kInf, size_max_ = kInf, time_start_ = -kInf, time_end_ = kInf;
};

// Which of a record's names hold the query.
constexpr unsigned kInFilename = 1;
constexpr unsigned kInDirname = 2;

// Whether the lower-cased query occurs in an already lower-cased name; an empty name never matches.
bool contains_lowered(std::string_view lower_text, std::string_view lower_q) {
  return !lower_text.empty() && lower_text.find(lower_q) != std::string_view::npos;
}

// Position of the next occurrence of `needle` in `hay` at or after `from`, or npos.
size_t find_bytes(std::string_view hay, size_t from, std::string_view needle) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

// The entry of `offsets` (ascending, one past the last entry at the end) whose text spans byte `at`.
size_t entry_at(const std::vector<uint32_t>& offsets, size_t at) {
  auto next = std::upper_bound(offsets.begin(), offsets.end(), at);
  return static_cast<size_t>(next - offsets.begin()) - 1;
}

// Marks in `hit` (one flag per folder of the chunk) the folders whose name holds
// `lower_q`; false, leaving `hit` untouched, when none does.
bool mark_folders(const RecordChunk& chunk, std::string_view lower_q, std::vector<uint8_t>& hit) {
  bool any = false;
  for (size_t at = find_bytes(chunk.folder_names, 0, lower_q); at != std::string_view::npos;) {
    size_t f = entry_at(chunk.folder_offsets, at);
    if (!any) hit.assign(chunk.folder_count(), 0), any = true;
    hit[f] = 1;
    at = find_bytes(chunk.folder_names, chunk.folder_offsets[f + 1], lower_q);
  }
  return any;
}

// The first record at or after `from` whose file name holds `lower_q`, or SIZE_MAX.
size_t next_name_hit(const RecordChunk& chunk, size_t from, std::string_view lower_q) {
  size_t at = from < chunk.size() ? find_bytes(chunk.names, chunk.name_offsets[from], lower_q)
                                  : std::string_view::npos;
  return at == std::string_view::npos ? SIZE_MAX : entry_at(chunk.name_offsets, at);
}

// Calls on_hit(i, mask) once for each record of `chunk`, in order, whose
// lower-cased names hold `lower_q` (not empty).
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
  if (!mark_folders(chunk, lower_q, folder_hit)) {
    // The usual case: only file names can match, and one search of the buffer finds them.
    for (size_t i = next_name_hit(chunk, 0, lower_q); i != SIZE_MAX; i = next_name_hit(chunk, i + 1, lower_q))
      on_hit(i, kInFilename);
    return;
  }
  size_t name_hit = next_name_hit(chunk, 0, lower_q);
  for (size_t i = 0; i < chunk.size(); ++i) {
    unsigned mask = folder_hit[chunk.folder_codes[i]] ? kInDirname : 0u;
    if (i == name_hit) {
      mask |= kInFilename;
      name_hit = next_name_hit(chunk, i + 1, lower_q);
    }
    if (mask) on_hit(i, mask);
  }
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

struct Picked {
  size_t total = 0;
  std::vector<Candidate> window;
};

Picked list_records(const IndexSnapshot& items, const ColumnFilter& filter, size_t begin, size_t end) {
  std::vector<uint32_t> passing(RecordChunk::kCapacity);
  // Positions in the chunk of its records that pass, in order.
  auto select = [&](const RecordChunk& c) {
    if (passing.size() < c.size()) passing.resize(c.size());
    return filter.in(c).select(passing.data());
  };
  if (end > search_detail::kHeapPlaces) {
    auto for_each = [&](auto&& f) {
      uint32_t chunk_start = 0;
      for (const auto& chunk : items.chunks()) {
        const RecordChunk& c = *chunk;
        size_t n = select(c);
        for (size_t k = 0; k < n; ++k) f(Candidate{c.modify_times[passing[k]], 0, chunk_start + passing[k]});
        chunk_start += static_cast<uint32_t>(c.size());
      }
    };
    search_detail::Selection s = search_detail::select_by_time(for_each, begin, end);
    return {s.count, std::move(s.window)};
  }
  PageSelector selector(begin, end);
  // Walked from the end: libraries grow by appending newer files, and meeting
  // the newest first lets the page heap turn the rest away at a glance.
  uint32_t chunk_end = static_cast<uint32_t>(items.size());
  const auto& chunks = items.chunks();
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
    const RecordChunk& c = **chunk;
    uint32_t chunk_start = chunk_end - static_cast<uint32_t>(c.size());
    for (size_t k = select(c); k-- > 0;)
      selector.add({c.modify_times[passing[k]], 0, chunk_start + passing[k]});
    chunk_end = chunk_start;
  }
  return {selector.count(), selector.take()};
}

Picked match_records(const IndexSnapshot& items, std::string_view lower_q, const Weights& weights,
                     const ColumnFilter& filter, size_t begin, size_t end) {
  PageSelector selector(begin, end);
  std::array<uint32_t, 4> ranks = score_ranks(weights);
  if (ranks[1] == 0 && ranks[2] == 0 && ranks[3] == 0) return {};
  uint32_t chunk_start = 0;
  for (const auto& chunk : items.chunks()) {
    const RecordChunk& c = *chunk;
    ColumnFilter::InChunk in_chunk = filter.in(c);
    scan_chunk(c, lower_q, [&](size_t i, unsigned mask) {
      if (ranks[mask] && in_chunk.passes(i))
        selector.add({c.modify_times[i], ranks[mask], chunk_start + static_cast<uint32_t>(i)});
    });
    chunk_start += static_cast<uint32_t>(c.size());
  }
  return {selector.count(), selector.take()};
}

std::vector<FileMetaPtr> records_at(const IndexSnapshot& items, const std::vector<Candidate>& picked) {
  std::vector<size_t> chunk_starts{0};
  for (const auto& chunk : items.chunks()) chunk_starts.push_back(chunk_starts.back() + chunk->size());
  std::vector<FileMetaPtr> out;
  out.reserve(picked.size());
  for (const Candidate& c : picked) {
    auto next = std::upper_bound(chunk_starts.begin(), chunk_starts.end(), c.position);
    size_t k = static_cast<size_t>(next - chunk_starts.begin()) - 1;
    out.push_back(items.chunks()[k]->records[c.position - chunk_starts[k]]);
  }
  return out;
}

}  // namespace

SearchResult search(const IndexSnapshot& items, std::string_view q, const Weights& weights, int64_t page,
                    int64_t page_size, const std::optional<SearchFilters>& filters) {
  auto [begin, end] = page_window(page, page_size, items.size());
  ColumnFilter filter(filters);
  Picked picked = q.empty() ? list_records(items, filter, begin, end)
                            : match_records(items, to_lower(q), weights, filter, begin, end);
  return {picked.total, records_at(items, picked.window)};
}

}  // namespace ql
