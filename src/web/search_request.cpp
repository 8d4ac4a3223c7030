// The search endpoint's request: its parameters, the filters they ask for, and their echo.
#include <algorithm>

#include "util/text.h"
#include "web/search_params.h"

namespace ql::web {
namespace {

// The first occurrence wins when a name is repeated. A name present with an empty value yields an
// empty string, not nullopt.
std::optional<std::string> first_value(const QueryParams& query, std::string_view name) {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

std::string trimmed(const QueryParams& query, std::string_view name) {
  return trim(first_value(query, name).value_or(""));
}

std::vector<std::string> all_values(const QueryParams& query, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : query)
    if (key == name) out.push_back(value);
  return out;
}

}  // namespace

std::vector<std::string> format_values(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  // Trimming only decides whether a value is blank; a kept value is lower-cased with its
  // surrounding spaces intact.
  for (const std::string& value : values)
    if (!trim_view(value).empty()) out.push_back(to_lower(value));
  return out;
}

SearchRequest read_search_request(const QueryParams& query) {
  SearchRequest r;
  r.q = trimmed(query, "q");
  std::optional<std::string> page = first_value(query, "page");
  // Only an absent page means page 1. An empty or non-numeric one makes parse_page throw
  // std::invalid_argument, which passes to the caller.
  r.page = page ? parse_page(*page) : PageNumber{1, 1.0};
  r.fmt_vals = format_values(all_values(query, "fmt"));
  r.date_start = trimmed(query, "date_start");
  r.date_end = trimmed(query, "date_end");
  std::string unit = first_value(query, "size_unit").value_or("");
  // Lower case is what to_mb compares against; absent and empty both become "mb".
  r.size_unit = unit.empty() ? "mb" : to_lower(unit);
  r.size_min = trimmed(query, "size_min");
  r.size_max = trimmed(query, "size_max");
  return r;
}

SearchFilters filters_for(const SearchRequest& request, const std::vector<std::string>& image_formats) {
  SearchFilters f;
  // An empty or invalid date gives nullopt rather than an error, so one bad date also drops the
  // other.
  std::optional<double> start = to_ts(request.date_start);
  std::optional<double> end = to_ts(request.date_end);
  // A time filter needs both dates; the last day runs to 23:59:59.
  if (start && end) {
    f.time_start = start;
    f.time_end = *end + 86399;
  }
  // Unlike the dates, each size bound stands alone: a minimum without a maximum still filters.
  f.size_min_mb = to_mb(request.size_min, request.size_unit);
  f.size_max_mb = to_mb(request.size_max, request.size_unit);
  std::vector<std::string> formats;
  // The comparison is exact and the request's values are lower case, so `image_formats` must be
  // too. Unknown formats are dropped silently; order and duplicates stay.
  for (const std::string& value : request.fmt_vals)
    if (std::find(image_formats.begin(), image_formats.end(), value) != image_formats.end())
      formats.push_back(value);
  f.fmt_list = std::move(formats);
  return f;
}

// Returns the request's cleaned text, not the filters made from it, so a date or format that
// filters_for ignored still appears here.
nlohmann::ordered_json filter_echo(const SearchRequest& request) {
  nlohmann::ordered_json echo;
  echo["fmt_vals"] = request.fmt_vals;
  echo["date_start"] = request.date_start;
  echo["date_end"] = request.date_end;
  echo["size_min"] = request.size_min;
  echo["size_max"] = request.size_max;
  echo["size_unit"] = request.size_unit;
  return echo;
}

}  // namespace ql::web
