#pragma once
// The search endpoint: its request parameters (parsing, conversion to search
// filters, the pager's page numbers) and the records as the API shows them.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_meta.h"
#include "search/search.h"
#include "web/request_context.h"

namespace ql::web {

// GET /api/search (guarded).
Response api_search(RequestContext& ctx);

// A page number as the request wrote it. The parse takes integers of any width;
// one wider than 64 bits has no `value` and names no page that holds records.
struct PageNumber {
  std::optional<int64_t> value;
  double approx = 0;  // the number as a double, to echo when `value` is absent
};

// The query parameters, read as the endpoint reads them.
struct SearchRequest {
  std::string q;
  PageNumber page;
  std::vector<std::string> fmt_vals;
  std::string date_start, date_end;
  std::string size_unit;
  std::string size_min, size_max;
};

// An optional sign and decimal digits, blanks around allowed; throws std::invalid_argument otherwise.
PageNumber parse_page(std::string_view text);

// Throws when `page` is present but not an integer.
SearchRequest read_search_request(const QueryParams& query);

// A local calendar date "%Y-%m-%d" to the seconds of its local midnight; nothing when it does not parse.
std::optional<double> to_ts(std::string_view date);

// A real number in `unit` ("gb", "kb", anything else MB) to MB; nothing when it does not parse.
std::optional<double> to_mb(std::string_view text, std::string_view unit);

// The filters the request asks for, with formats limited to `image_formats`.
SearchFilters filters_for(const SearchRequest& request, const std::vector<std::string>& image_formats);

// At least 1; throws std::domain_error for a page size of 0.
int64_t total_pages(size_t total, int64_t page_size);

// The pager's numbers: page - 2 to page + 2 within 1..total_pages.
std::vector<int64_t> page_numbers(const PageNumber& page, int64_t total_pages);

// The page as echoed back: the parsed number, uncorrected.
nlohmann::ordered_json page_echo(const PageNumber& page);

// What the request asked to filter on, as received.
nlohmann::ordered_json filter_echo(const SearchRequest& request);

// One index record as the API shows it: all thirteen keys, in record order.
nlohmann::ordered_json file_meta_json(const FileMeta& meta);

// The routes of a record's file and thumbnail: /image/{root_index}/{encoded rel_path}
// and /thumb/{root_index}/{encoded rel_path}.
std::string image_url(const FileMeta& meta);
std::string thumb_url(const FileMeta& meta);

// Percent-encodes UTF-8 bytes, keeping ASCII letters, digits and "-._~/".
std::string encode_url_path(std::string_view bytes);

}  // namespace ql::web
