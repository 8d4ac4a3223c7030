/*
 * Keeps the candidates needed for one window of the ranked order and returns that window sorted.
 * The constructor picks the mode from the window's end: a bounded heap for shallow windows, a full
 * list for deep ones. add() feeds either, and take() runs once after the last add(), because it
 * reorders what was kept.
 */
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

void PageSelector::add(const Candidate& candidate) {
  ++count_;
  // An empty window keeps nothing, yet the candidate has been counted.
  if (begin_ == end_) return;
  if (!bounded_) {
    kept_.push_back(candidate);
  } else if (kept_.size() < end_) {
    kept_.push_back(candidate);
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  } else if (ranks_before(candidate, kept_.front())) {
    // The heap's front is the last of the best `end_` so far.
    std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
    kept_.back() = candidate;
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  }
}

std::vector<Candidate> PageSelector::take() {
  size_t last = std::min(end_, kept_.size());
  if (begin_ >= last) return {};
  if (bounded_) {
    // Sorting by ranks_before leaves the best first, but destroys the heap.
    std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
    return {kept_.begin() + static_cast<ptrdiff_t>(begin_), kept_.begin() + static_cast<ptrdiff_t>(last)};
  }
  // Group by rank, best first (a handful of ranks: one partition pass each),
  // then select within each group that the window touches.
  std::vector<uint32_t> ranks;
  for (const Candidate& c : kept_)
    if (std::find(ranks.begin(), ranks.end(), c.rank) == ranks.end()) ranks.push_back(c.rank);
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  std::vector<Candidate> out;
  auto group = kept_.begin();
  for (uint32_t rank : ranks) {
    // Partitioning may shuffle equal times, which is harmless because ranks_before settles ties by
    // position.
    auto group_end =
        std::partition(group, kept_.end(), [rank](const Candidate& c) { return c.rank == rank; });
    size_t offset = static_cast<size_t>(group - kept_.begin()), size = static_cast<size_t>(group_end - group);
    if (offset < last && offset + size > begin_) {
      auto for_each = [&](auto&& f) { std::for_each(group, group_end, f); };
      // Translates the window into places within the group: for window [5, 12) and a group of 10
      // at offset 8, it selects [0, 4).
      size_t first = std::max(begin_, offset) - offset, stop = std::min(last, offset + size) - offset;
      for (const Candidate& c : select_by_time(for_each, first, stop).window) out.push_back(c);
    }
    group = group_end;
  }
  return out;
}

}  // namespace ql::search_detail
