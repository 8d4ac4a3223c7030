#pragma once
// The filter tests of one search, prepared once and applied per record.
#include <optional>
#include <string>
#include <vector>

#include "index/snapshot.h"
#include "search/search.h"

namespace ql::search_detail {

class FilterTest {
 public:
  explicit FilterTest(const std::optional<SearchFilters>& filters);

  // False when no test is set: every record passes.
  bool active() const { return active_; }
  // Bounds are inclusive and compared as doubles.
  bool passes(const RecordChunk& chunk, size_t i) const { return !active_ || passes_tests(chunk, i); }

 private:
  bool passes_tests(const RecordChunk& chunk, size_t i) const;
  bool format_passes(const FileMeta& record) const;

  bool active_ = false;
  std::vector<std::string> formats_;
  std::optional<double> size_min_, size_max_, time_start_, time_end_;
};

}  // namespace ql::search_detail
