/*
 * Turns the page text of a request into a number, counts the pages of a listing and picks the page
 * numbers to offer. The parse keeps an exact 64-bit value where there is one and a double beside
 * it. page_numbers works from the exact value alone, while page_echo falls back to the double when
 * that value is absent.
 */
#include "web/pager.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

#include "util/text.h"

namespace ql::web {

namespace {

// The digits' value when it fits 64 bits with its sign.
std::optional<int64_t> exact_value(bool negative, std::string_view digits) {
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative range reaches one further: 9223372036854775808 is accepted after a minus sign and
  // gives nothing without one.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (error != std::errc() || magnitude > limit) return std::nullopt;
  // Negating while still unsigned avoids signed overflow for the lowest value, whose magnitude no
  // int64_t can hold.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

PageNumber parse_page(std::string_view text) {
  std::string_view s = trim_view(text);
  bool negative = !s.empty() && s.front() == '-';
  std::string_view digits = !s.empty() && (s.front() == '-' || s.front() == '+') ? s.substr(1) : s;
  if (!all_digits(digits))
    throw std::invalid_argument("invalid integer for page: '" + std::string(text) + "'");
  PageNumber page;
  page.value = exact_value(negative, digits);
  std::string number(negative ? "-" : "");
  number.append(digits);
  // from_chars accepts no plus sign, so the text was rebuilt with at most a minus.
  std::from_chars(number.data(), number.data() + number.size(), page.approx);
  if (page.value) page.approx = static_cast<double>(*page.value);
  return page;
}

int64_t total_pages(size_t total, int64_t page_size) {
  if (page_size == 0) throw std::domain_error("division by zero");
  if (page_size < 0) return 1;  // the quotient is 0 or below
  auto size = static_cast<uint64_t>(page_size);
  // Rounds up: 41 records at 20 a page make 2 full pages and 1 more, so 3.
  uint64_t pages = total / size + (total % size != 0 ? 1 : 0);
  return std::max<int64_t>(1, static_cast<int64_t>(pages));
}

std::vector<int64_t> page_numbers(const PageNumber& page, int64_t total_pages) {
  // A page beyond 64 bits lies more than two pages away from 1..total_pages.
  if (!page.value) return {};
  // In 128 bits, adding or subtracting 2 cannot overflow near the ends of int64_t. Page 9 of 10
  // gives 7 to 10; page 50 of 10 gives 48 to 10, an empty list.
  __int128 first = std::max<__int128>(1, __int128(*page.value) - 2);
  __int128 last = std::min<__int128>(total_pages, __int128(*page.value) + 2);
  std::vector<int64_t> out;
  for (__int128 p = first; p <= last; ++p) out.push_back(static_cast<int64_t>(p));
  return out;
}

nlohmann::ordered_json page_echo(const PageNumber& page) {
  if (page.value) return *page.value;
  return page.approx;
}

}  // namespace ql::web
