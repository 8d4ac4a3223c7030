/*
 * Tests single records against one search's filters: the constructor copies them in, and
 * passes_tests compares the chunk's size and time columns before it touches the record for its
 * format.
 */
#include "search/filter_test.h"

#include <algorithm>

#include "util/text.h"

namespace ql::search_detail {
namespace {

bool is_ascii(std::string_view s) {
  // As a signed char, a byte such as 0xC3 would be negative and count as ASCII.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// The record's format is lower-cased again: records built elsewhere may not be.
std::string lower_format(std::string_view format) {
  return is_ascii(format) ? ascii_lower(format) : to_lower(format);
}

}  // namespace

FilterTest::FilterTest(const std::optional<SearchFilters>& filters) {
  if (!filters) return;
  if (filters->fmt_list) formats_ = *filters->fmt_list;
  size_min_ = filters->size_min_mb;
  size_max_ = filters->size_max_mb;
  time_start_ = filters->time_start;
  time_end_ = filters->time_end;
  // A bound of 0 still counts as set; an empty format list does not.
  active_ = !formats_.empty() || size_min_ || size_max_ || time_start_ || time_end_;
}

bool FilterTest::passes_tests(const RecordChunk& chunk, size_t i) const {
  double size = chunk.sizes_mb[i];
  double time = chunk.modify_times[i];
  // Each test rejects only when its comparison holds, so a NaN size or time passes.
  if (size_min_ && size < *size_min_) return false;
  if (size_max_ && size > *size_max_) return false;
  if (time_start_ && time < *time_start_) return false;
  if (time_end_ && time > *time_end_) return false;
  return formats_.empty() || format_passes(*chunk.records[i]);
}

bool FilterTest::format_passes(const FileMeta& record) const {
  std::string format = lower_format(record.file_format());
  // Entries are compared as given, so they must already be lower-case: "PNG" would match nothing.
  return std::find(formats_.begin(), formats_.end(), format) != formats_.end();
}

}  // namespace ql::search_detail
