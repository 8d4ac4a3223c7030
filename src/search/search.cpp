#include "search/search.h"

#include <algorithm>
#include <array>

#include "search/filter_test.h"
#include "search/name_scan.h"
#include "search/page_select.h"
#include "util/text.h"

namespace ql {
namespace {

using search_detail::Candidate;
using search_detail::contains_lowered;
using search_detail::FilterTest;
using search_detail::PageSelector;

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

Picked list_records(const IndexSnapshot& items, const FilterTest& filter, size_t begin, size_t end) {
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
                     const FilterTest& filter, size_t begin, size_t end) {
  PageSelector selector(begin, end);
  std::array<uint32_t, 4> ranks = score_ranks(weights);
  if (ranks[1] == 0 && ranks[2] == 0 && ranks[3] == 0) return {};
  uint32_t chunk_start = 0;
  for (const auto& chunk : items.chunks()) {
    const RecordChunk& c = *chunk;
    FilterTest::InChunk in_chunk = filter.in(c);
    search_detail::scan_chunk(c, lower_q, [&](size_t i, unsigned mask) {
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
  FilterTest filter(filters);
  Picked picked = q.empty() ? list_records(items, filter, begin, end)
                            : match_records(items, to_lower(q), weights, filter, begin, end);
  return {picked.total, records_at(items, picked.window)};
}

std::vector<FileMetaPtr> _apply_filters(const IndexSnapshot& items,
                                        const std::optional<SearchFilters>& filters) {
  FilterTest filter(filters);
  if (!filter.active()) return items.records();
  std::vector<FileMetaPtr> out;
  for (const auto& chunk : items.chunks()) {
    FilterTest::InChunk in_chunk = filter.in(*chunk);
    for (size_t i = 0; i < chunk->size(); ++i)
      if (in_chunk.passes(i)) out.push_back(chunk->records[i]);
  }
  return out;
}

Score score_item(const FileMeta& item, std::string_view q, const Weights& weights) {
  std::string lower_q = to_lower(q);
  Score score = 0;
  if (contains_lowered(item.lower_filename(), lower_q)) score += weight_of(weights, "filename");
  if (contains_lowered(item.lower_dirname(), lower_q)) score += weight_of(weights, "dirname");
  return score;
}

bool _match(std::string_view text, std::string_view q) {
  return contains_lowered(to_lower(text), to_lower(q));
}

}  // namespace ql
