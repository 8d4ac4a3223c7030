#pragma once
// Picks one page of the ordered results without ordering all of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Selects places [first, last) among candidates of one rank. `for_each(f)`
// calls f(candidate) for each of them, the same ones in the same order on
// each of its three calls: bounds, histogram, and the buckets that hold the window.
template <typename ForEach>
Selection select_by_time(const ForEach& for_each, size_t first, size_t last);

// Keeps, while candidates stream in, those at places [begin, end) of the full order.
class PageSelector {
 public:
  PageSelector(size_t begin, size_t end);

  void add(const Candidate& candidate);
  // Every candidate added so far, kept or not.
  size_t count() const { return count_; }
  // The kept window, in order.
  std::vector<Candidate> take();

 private:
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

template <typename ForEach>
Selection select_by_time(const ForEach& for_each, size_t first, size_t last) {
  Selection out;
  uint64_t low = UINT64_MAX, high = 0;
  for_each([&](const Candidate& c) {
    uint64_t key = internal::newest_first_key(c.time);
    low = key < low ? key : low, high = key > high ? key : high;
    ++out.count;
  });
  if (last > out.count) last = out.count;
  if (first >= last) return out;
  internal::TimeBuckets bucket(low, high);
  std::vector<uint32_t> counts(internal::TimeBuckets::kBuckets, 0);
  for_each([&](const Candidate& c) { ++counts[bucket(c.time)]; });
  size_t before = 0, b = 0;
  while (before + counts[b] <= first) before += counts[b++];
  size_t upto = before, e = b;  // buckets b..e hold places [first, last)
  while (upto + counts[e] < last) upto += counts[e++];
  std::vector<Candidate> held;
  held.reserve(upto + counts[e] - before);
  for_each([&](const Candidate& c) {
    if (size_t k = bucket(c.time); k >= b && k <= e) held.push_back(c);
  });
  out.window = internal::order_window(held, first - before, last - before);
  return out;
}

}  // namespace ql::search_detail
