#pragma once
// The filters of one search on the chunks' columns: format codes, sizes and
// times, no record touched.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "index/record_chunk.h"
#include "search/search.h"

namespace ql::search_detail {

// Prepared once per search, then bound to each chunk in turn.
class ColumnFilter {
 public:
  explicit ColumnFilter(const std::optional<SearchFilters>& filters);

  // The filters bound to one chunk, with the format filter resolved to its format codes.
  class InChunk {
   public:
    // Bounds are inclusive and compared as doubles; an absent bound is an
    // infinite one, which drops nothing, as no comparison with it holds. The tests
    // are combined without branches: on a library in no particular order each of
    // them would be a coin toss for the branch predictor.
    bool passes(size_t i) const {
      if (!filter_.active_) return true;
      double size = chunk_.file_size_mb(i), time = chunk_.modify_times[i];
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

  bool active() const { return active_; }

  InChunk in(const RecordChunk& chunk) const;

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  bool active_ = false;
  std::vector<std::string> formats_;
  double size_min_ = -kInf, size_max_ = kInf, time_start_ = -kInf, time_end_ = kInf;
};

}  // namespace ql::search_detail
