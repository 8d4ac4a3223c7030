#pragma once
// The search endpoint's request: its query parameters as the endpoint reads
// them, the dates and sizes they name, the filters they ask for and their echo.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search.h"
#include "web/pager.h"
#include "web/request_context.h"

namespace ql::web {

// The query parameters, read as the endpoint reads them.
struct SearchRequest {
  std::string q;
  PageNumber page;
  std::vector<std::string> fmt_vals;
  std::string date_start, date_end;
  std::string size_unit;
  std::string size_min, size_max;
};

// Throws when `page` is present but not an integer.
SearchRequest read_search_request(const QueryParams& query);

// A local calendar date "%Y-%m-%d" to the seconds of its local midnight; nothing when it does not parse.
std::optional<double> to_ts(std::string_view date);

// A real number in `unit` ("gb", "kb", anything else MB) to MB; nothing when it does not parse.
std::optional<double> to_mb(std::string_view text, std::string_view unit);

// The filters the request asks for, with formats limited to `image_formats`.
SearchFilters filters_for(const SearchRequest& request, const std::vector<std::string>& image_formats);

// What the request asked to filter on, as received.
nlohmann::ordered_json filter_echo(const SearchRequest& request);

}  // namespace ql::web
