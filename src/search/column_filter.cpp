#include "search/column_filter.h"

#include <algorithm>

namespace ql::search_detail {

ColumnFilter::ColumnFilter(const std::optional<SearchFilters>& filters) {
  if (!filters) return;
  if (filters->fmt_list) formats_ = *filters->fmt_list;
  size_min_ = filters->size_min_mb.value_or(-kInf);
  size_max_ = filters->size_max_mb.value_or(kInf);
  time_start_ = filters->time_start.value_or(-kInf);
  time_end_ = filters->time_end.value_or(kInf);
  active_ = !formats_.empty() || filters->size_min_mb || filters->size_max_mb || filters->time_start ||
            filters->time_end;
}

ColumnFilter::InChunk ColumnFilter::in(const RecordChunk& chunk) const {
  InChunk bound(*this, chunk);
  if (!active_) return bound;
  bound.accepted_.reserve(chunk.formats.size());
  for (const std::string& format : chunk.formats)
    bound.accepted_.push_back(formats_.empty() ||
                              std::find(formats_.begin(), formats_.end(), format) != formats_.end());
  return bound;
}

}  // namespace ql::search_detail
