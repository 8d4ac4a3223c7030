#include "search/page_select.h"

#include <algorithm>
#include <functional>

namespace ql::search_detail {

namespace internal {

std::vector<Candidate> order_window(std::vector<Candidate>& all, size_t first, size_t last) {
  auto from = all.begin() + static_cast<ptrdiff_t>(first), to = all.begin() + static_cast<ptrdiff_t>(last);
  // Everything ranking before the window now lies ahead of `from`, so the sort can ignore it.
  std::nth_element(all.begin(), from, all.end(), ranks_before);
  std::partial_sort(from, to, all.end(), ranks_before);
  return {from, to};
}

}  // namespace internal

PageSelector::PageSelector(size_t begin, size_t end)
    : begin_(begin), end_(std::max(begin, end)), bounded_(end_ <= kHeapPlaces) {
  if (bounded_) kept_.reserve(end_);
}

void PageSelector::keep(const Candidate& candidate) {
  if (begin_ == end_) return;
  if (!bounded_) {
    kept_.push_back(candidate);
  } else if (kept_.size() < end_) {
    kept_.push_back(candidate);
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  } else {
    // The heap's front is the last of the best `end_` so far, and the candidate goes before it.
    std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
    kept_.back() = candidate;
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  }
}

std::vector<Candidate> PageSelector::take() {
  std::vector<PageSelector> parts;
  parts.push_back(std::move(*this));
  return take(parts, nullptr);
}

std::vector<Candidate> PageSelector::take(std::vector<PageSelector>& parts, SearchWorkers* workers) {
  if (parts.empty()) return {};
  const size_t begin = parts.front().begin_;
  size_t kept = 0;
  for (const PageSelector& part : parts) kept += part.kept_.size();
  const size_t last = std::min(parts.front().end_, kept);
  if (begin >= last) return {};
  if (parts.front().bounded_) {
    // Each part kept its best `end_`: the best `end_` of all are among them.
    std::vector<Candidate> all;
    all.reserve(kept);
    for (const PageSelector& part : parts) all.insert(all.end(), part.kept_.begin(), part.kept_.end());
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(last), all.end(), ranks_before);
    return {all.begin() + static_cast<ptrdiff_t>(begin), all.begin() + static_cast<ptrdiff_t>(last)};
  }
  // Every candidate was kept. Group by rank, best first (a handful of ranks: one
  // partition pass each), then select within each group that the window touches.
  std::vector<uint32_t> ranks;
  for (const PageSelector& part : parts)
    for (const Candidate& c : part.kept_)
      if (std::find(ranks.begin(), ranks.end(), c.rank) == ranks.end()) ranks.push_back(c.rank);
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  // groups[p][g]: where rank group g begins in part p's candidates; one more entry at the end.
  std::vector<std::vector<size_t>> groups(parts.size());
  run_parts(workers, parts.size(), [&](size_t p) {
    std::vector<Candidate>& all = parts[p].kept_;
    auto group = all.begin();
    groups[p].push_back(0);
    for (uint32_t rank : ranks) {
      group = std::partition(group, all.end(), [rank](const Candidate& c) { return c.rank == rank; });
      groups[p].push_back(static_cast<size_t>(group - all.begin()));
    }
  });
  std::vector<Candidate> out;
  size_t offset = 0;
  for (size_t g = 0; g < ranks.size() && offset < last; ++g) {
    size_t size = 0;
    for (size_t p = 0; p < parts.size(); ++p) size += groups[p][g + 1] - groups[p][g];
    if (offset + size > begin) {
      auto for_each_part = [&](size_t p, auto&& f) {
        const std::vector<Candidate>& all = parts[p].kept_;
        std::for_each(all.begin() + static_cast<ptrdiff_t>(groups[p][g]),
                      all.begin() + static_cast<ptrdiff_t>(groups[p][g + 1]), f);
      };
      size_t first = std::max(begin, offset) - offset, stop = std::min(last, offset + size) - offset;
      for (const Candidate& c : select_by_time(parts.size(), for_each_part, first, stop, workers).window)
        out.push_back(c);
    }
    offset += size;
  }
  return out;
}

}  // namespace ql::search_detail
