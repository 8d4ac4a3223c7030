#pragma once
// The pages of a listing: the page a request names, how many there are, and the
// page numbers the pager offers around it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace ql::web {

// A page number as the request wrote it. The parse takes integers of any width;
// one wider than 64 bits has no `value` and names no page that holds records.
struct PageNumber {
  std::optional<int64_t> value;
  double approx = 0;  // the number as a double, to echo when `value` is absent
};

// An optional sign and decimal digits, blanks around allowed; throws std::invalid_argument otherwise.
PageNumber parse_page(std::string_view text);

// At least 1; throws std::domain_error for a page size of 0.
int64_t total_pages(size_t total, int64_t page_size);

// The pager's numbers: page - 2 to page + 2 within 1..total_pages.
std::vector<int64_t> page_numbers(const PageNumber& page, int64_t total_pages);

// The page as echoed back: the parsed number, uncorrected.
nlohmann::ordered_json page_echo(const PageNumber& page);

}  // namespace ql::web
