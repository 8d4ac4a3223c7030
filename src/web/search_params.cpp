/*
 * Reads the search parameters from the query, turns dates and sizes into numeric filters and
 * echoes the request's texts. read_search_request parses only the page and keeps dates and sizes
 * as text. filters_for converts them later, and one that does not parse gives no filter instead of
 * an error. The echo is made from the request, so it also shows values that gave no filter.
 */
#include "web/search_params.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>

#include "util/text.h"

namespace ql::web {

namespace {

// A missing parameter reads the same as an empty one.
std::string trimmed(const QueryParams& query, std::string_view name) {
  return trim(first_value(query, name).value_or(""));
}

std::vector<std::string> all_values(const QueryParams& query, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : query)
    if (key == name) out.push_back(value);
  return out;
}

// Each value not blank after trimming, lower-cased but not trimmed, in order.
std::vector<std::string> format_values(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values)
    if (!trim_view(value).empty()) out.push_back(to_lower(value));
  return out;
}

}  // namespace

SearchRequest read_search_request(const QueryParams& query) {
  SearchRequest r;
  r.q = trimmed(query, "q");
  std::optional<std::string> page = first_value(query, "page");
  // Only an absent page means 1; one that is present but empty still goes to parse_page.
  r.page = page ? parse_page(*page) : PageNumber{1, 1.0};
  r.fmt_vals = format_values(all_values(query, "fmt"));
  r.date_start = trimmed(query, "date_start");
  r.date_end = trimmed(query, "date_end");
  std::string unit = first_value(query, "size_unit").value_or("");
  // The unit is not trimmed: "GB" becomes "gb", while " gb" matches no unit in to_mb and counts as
  // MB.
  r.size_unit = unit.empty() ? "mb" : to_lower(unit);
  r.size_min = trimmed(query, "size_min");
  r.size_max = trimmed(query, "size_max");
  return r;
}

SearchFilters filters_for(const SearchRequest& request, const std::vector<std::string>& image_formats) {
  SearchFilters f;
  std::optional<double> start = to_ts(request.date_start);
  std::optional<double> end = to_ts(request.date_end);
  // A time filter needs both dates; the last day runs to 23:59:59.
  if (start && end) {
    // The same date given twice covers one day, from its midnight to 86399 seconds later.
    f.time_start = start;
    f.time_end = *end + 86399;
  }
  // Unlike the dates, either size bound may stand alone. The two are not compared with each other.
  f.size_min_mb = to_mb(request.size_min, request.size_unit);
  f.size_max_mb = to_mb(request.size_max, request.size_unit);
  std::vector<std::string> formats;
  // The comparison is exact and format_values kept any blanks, so " jpg" does not match "jpg".
  // Order and duplicates are kept.
  for (const std::string& value : request.fmt_vals)
    if (std::find(image_formats.begin(), image_formats.end(), value) != image_formats.end())
      formats.push_back(value);
  f.fmt_list = std::move(formats);
  return f;
}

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

// The converters of dates and sizes.
namespace {

// Seconds since the epoch of local midnight at the start of the date, or nothing
// when the local-time conversion cannot represent it.
std::optional<double> local_midnight(int year, int month, int day) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 2024-03-05 is stored as 124, 2, 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;  // let the zone rules decide whether summer time applies
  std::time_t t = std::mktime(&tm);
  // -1 is also 23:59:59 on the last day of 1969, never a midnight.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `max_digits` digits at `pos`; false when there are none or too many follow.
bool read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  // With a minimum and maximum of 4, "123" fails as too short and "12345" because a fifth digit
  // follows. The callers ask for at most 4 digits, so out cannot overflow.
  size_t begin = pos;
  out = 0;
  while (pos < s.size() && is_digit(s[pos]) && pos - begin < max_digits) out = out * 10 + (s[pos++] - '0');
  return pos - begin >= min_digits && (pos == s.size() || !is_digit(s[pos]));
}

// Length of the sign-less decimal form "digits[.digits][e[sign]digits]" at the start of s, or 0.
size_t decimal_length(std::string_view s) {
  size_t pos = 0, digits = 0;
  while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
  if (pos < s.size() && s[pos] == '.')
    for (++pos; pos < s.size() && is_digit(s[pos]); ++pos) ++digits;
  // "5." and ".5" have a digit and pass; "." alone does not.
  if (digits == 0) return 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    size_t exp = pos + 1;
    if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
    size_t exp_digits = exp;
    while (exp_digits < s.size() && is_digit(s[exp_digits])) ++exp_digits;
    // An exponent without digits, as in "1e+", fails the whole text instead of counting as 1.
    if (exp_digits == exp) return 0;
    pos = exp_digits;
  }
  return pos;
}

bool is_special_word(std::string_view s) {
  std::string word = ascii_lower(s);
  return word == "inf" || word == "infinity" || word == "nan";
}

// Beyond the range of a double a decimal number overflows to infinity or underflows to zero.
double out_of_range_value(bool negative, std::string_view decimal) {
  size_t mantissa_end = decimal.find_first_of("eE");
  std::string_view mantissa = decimal.substr(0, mantissa_end);
  long exponent = 0;
  if (mantissa_end != std::string_view::npos) {
    std::string_view e = decimal.substr(mantissa_end + 1);
    // from_chars would refuse the plus sign.
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    auto [ptr, error] = std::from_chars(e.data(), e.data() + e.size(), exponent);
    // The exponent does not fit a long; only its sign matters below, so the largest value of that
    // sign stands in.
    if (error != std::errc()) exponent = e.front() == '-' ? -LONG_MAX : LONG_MAX;
  }
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  // A mantissa of zeros alone is never out of range, so a digit is found. "12.5" has point 2 and
  // lead 0, giving magnitude 1; "0.005" has point 1 and lead 4, giving -3.
  size_t lead = mantissa.find_first_of("123456789");
  // Decimal exponent of the leading significant digit.
  long magnitude = lead < point ? long(point - lead - 1) : -long(lead - point);
  // The value is known to be out of range, so the sign of the total tells which way: 12.5e400
  // gives 401 and infinity, 0.005e-400 gives -403 and zero. The sum is 128 bits wide because a
  // clamped exponent could overflow a long.
  bool overflow = static_cast<__int128>(magnitude) + exponent > 0;
  double value = overflow ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

std::optional<double> parse_real(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // Checked before from_chars, which would take the second sign of "+-5" and also forms such as
  // "nan(1)". The infinity and nan words do pass.
  if (!is_special_word(s) && (s.empty() || decimal_length(s) != s.size())) return std::nullopt;
  double value = 0;
  auto [ptr, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error == std::errc::result_out_of_range) return out_of_range_value(negative, s);
  if (error != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<double> to_ts(std::string_view date) {
  size_t pos = 0;
  int year, month, day;
  // The bounds test comes before date[pos++], which also steps over the dash. The year needs
  // exactly four digits, month and day one or two, so 2024-3-5 equals 2024-03-05.
  if (!read_number(date, pos, 4, 4, year) || pos >= date.size() || date[pos++] != '-') return std::nullopt;
  if (!read_number(date, pos, 1, 2, month) || pos >= date.size() || date[pos++] != '-') return std::nullopt;
  if (!read_number(date, pos, 1, 2, day) || pos != date.size()) return std::nullopt;
  std::chrono::year_month_day date_parts{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Without ok(), mktime would roll 2023-02-29 over to March 1. Year 0 is valid to chrono, so it
  // is refused separately.
  if (year < 1 || !date_parts.ok()) return std::nullopt;
  return local_midnight(year, month, day);
}

std::optional<double> to_mb(std::string_view text, std::string_view unit) {
  // Neither text nor unit is normalised here: blanks around the number make it fail, and "GB"
  // would count as MB. 2 in "gb" gives 2048, 512 in "kb" gives 0.5.
  std::optional<double> value = parse_real(text);
  if (!value) return std::nullopt;
  if (unit == "gb") return *value * 1024;
  if (unit == "kb") return *value / 1024;
  return value;
}

}  // namespace ql::web
