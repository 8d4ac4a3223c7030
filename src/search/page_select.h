#pragma once
// Picks one page of the ordered results without ordering all of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "search/search_workers.h"

namespace ql::search_detail {

// A qualifying record as the ordering sees it.
struct Candidate {
  double time;        // modify_time
  uint32_t rank;      // score rank, higher first; equal for every record when listing
  uint32_t position;  // index order; four billion records would not fit in memory anyway
};

// The order of a stable descending sort by (rank, time): ties keep index order.
inline bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  if (a.time != b.time) return a.time > b.time;
  return a.position < b.position;
}

// Up to this many places a heap of the best so far stays small and is rarely
// touched; deeper windows are selected by a histogram of times instead.
constexpr size_t kHeapPlaces = 4096;

struct Selection {
  size_t count = 0;               // candidates seen
  std::vector<Candidate> window;  // places [first, last) of their order
};

// Selects places [first, last) among candidates of one rank, which come in
// `parts` parts: `for_each_part(p, f)` calls f(candidate) for each candidate of
// part p, the same ones in the same order on each of its three calls (bounds,
// histogram, and the buckets that hold the window). The parts of each pass run
// through `workers` when given.
template <typename ForEachPart>
Selection select_by_time(size_t parts, const ForEachPart& for_each_part, size_t first, size_t last,
                         SearchWorkers* workers);

// Keeps, while candidates stream in, those at places [begin, end) of the full order.
class PageSelector {
 public:
  PageSelector(size_t begin, size_t end);

  // Inline: a search adds every qualifying record, and most are turned away
  // by one comparison with the last of the best so far.
  void add(const Candidate& candidate) {
    ++count_;
    if (bounded_ && kept_.size() == end_ && (end_ == 0 || !ranks_before(candidate, kept_.front()))) return;
    keep(candidate);
  }
  // Candidates that are counted but cannot be kept: the caller knows that none
  // of them goes before last_kept().
  void add_count(size_t n) { count_ += n; }
  // Whether a candidate must go before last_kept() to be kept.
  bool full() const { return bounded_ && kept_.size() == end_ && end_ > 0; }
  // While full(): the last of the best so far.
  const Candidate& last_kept() const { return kept_.front(); }
  // Every candidate added so far, kept or not.
  size_t count() const { return count_; }
  // The kept window, in order.
  std::vector<Candidate> take();
  // The window of selectors made for the same places, each given some of the
  // candidates: what one selector given all of them would keep.
  static std::vector<Candidate> take(std::vector<PageSelector>& parts, SearchWorkers* workers);

 private:
  void keep(const Candidate& candidate);

  size_t begin_, end_;
  bool bounded_;  // a heap of the best `end_` so far, rather than every candidate
  size_t count_ = 0;
  std::vector<Candidate> kept_;
};

namespace internal {

// A key that grows as the time falls: ascending keys are newest first.
inline uint64_t newest_first_key(double time) {
  if (time == 0) time = 0.0;  // -0 equals +0, so it must share its key
  uint64_t bits;
  std::memcpy(&bits, &time, sizeof bits);
  uint64_t ascending = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  return ~ascending;
}

// Maps time keys in [low, high] onto at most kBuckets buckets, in key order.
struct TimeBuckets {
  // 256 KiB of counters stays in cache while a million candidates spread out
  // to a few dozen per bucket.
  static constexpr size_t kBuckets = size_t{1} << 16;
  uint64_t low;
  int shift = 0;
  TimeBuckets(uint64_t low_key, uint64_t high_key) : low(low_key) {
    while (((high_key - low_key) >> shift) >= kBuckets) ++shift;
  }
  size_t operator()(double time) const { return (newest_first_key(time) - low) >> shift; }
};

// Orders the window [first, last) of `all` correctly and returns it.
std::vector<Candidate> order_window(std::vector<Candidate>& all, size_t first, size_t last);

}  // namespace internal

template <typename ForEachPart>
Selection select_by_time(size_t parts, const ForEachPart& for_each_part, size_t first, size_t last,
                         SearchWorkers* workers) {
  struct Bounds {
    uint64_t low = UINT64_MAX, high = 0;
    size_t count = 0;
  };
  std::vector<Bounds> bounds(parts);
  run_parts(workers, parts, [&](size_t p) {
    Bounds b;
    for_each_part(p, [&b](const Candidate& c) {
      uint64_t key = internal::newest_first_key(c.time);
      b.low = key < b.low ? key : b.low, b.high = key > b.high ? key : b.high;
      ++b.count;
    });
    bounds[p] = b;
  });
  Selection out;
  uint64_t low = UINT64_MAX, high = 0;
  for (const Bounds& b : bounds)
    low = std::min(low, b.low), high = std::max(high, b.high), out.count += b.count;
  if (last > out.count) last = out.count;
  if (first >= last) return out;
  internal::TimeBuckets bucket(low, high);
  std::vector<std::vector<uint32_t>> counts(parts);
  run_parts(workers, parts, [&](size_t p) {
    counts[p].assign(internal::TimeBuckets::kBuckets, 0);
    for_each_part(p, [&](const Candidate& c) { ++counts[p][bucket(c.time)]; });
  });
  for (size_t p = 1; p < parts; ++p)
    for (size_t k = 0; k < internal::TimeBuckets::kBuckets; ++k) counts[0][k] += counts[p][k];
  const std::vector<uint32_t>& total = counts[0];
  size_t before = 0, b = 0;
  while (before + total[b] <= first) before += total[b++];
  size_t upto = before, e = b;  // buckets b..e hold places [first, last)
  while (upto + total[e] < last) upto += total[e++];
  std::vector<std::vector<Candidate>> held(parts);
  run_parts(workers, parts, [&](size_t p) {
    for_each_part(p, [&](const Candidate& c) {
      if (size_t k = bucket(c.time); k >= b && k <= e) held[p].push_back(c);
    });
  });
  for (size_t p = 1; p < parts; ++p) held[0].insert(held[0].end(), held[p].begin(), held[p].end());
  out.window = internal::order_window(held[0], first - before, last - before);
  return out;
}

}  // namespace ql::search_detail
