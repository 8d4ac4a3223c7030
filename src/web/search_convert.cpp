// The search endpoint's converters of dates and sizes.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "util/text.h"
#include "web/local_date.h"
#include "web/search_params.h"

namespace ql::web {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `max_digits` digits at `pos`; false when there are none or too many follow.
bool read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  size_t begin = pos;
  out = 0;
  while (pos < s.size() && is_digit(s[pos]) && pos - begin < max_digits) out = out * 10 + (s[pos++] - '0');
  // The look at the next character rejects a longer run instead of cutting it: with a maximum of
  // 4, "20245" stops before the 5 and fails. `pos` has moved even then.
  return pos - begin >= min_digits && (pos == s.size() || !is_digit(s[pos]));
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be within 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Length of the sign-less decimal form "digits[.digits][e[sign]digits]" at the start of s, or 0.
size_t decimal_length(std::string_view s) {
  size_t pos = 0, digits = 0;
  while (pos < s.size() && is_digit(s[pos])) ++pos, ++digits;
  if (pos < s.size() && s[pos] == '.')
    for (++pos; pos < s.size() && is_digit(s[pos]); ++pos) ++digits;
  // One digit on either side of the point is enough, so "5." and ".5" pass and "." does not.
  if (digits == 0) return 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    size_t exp = pos + 1;
    if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
    size_t exp_digits = exp;
    while (exp_digits < s.size() && is_digit(s[exp_digits])) ++exp_digits;
    // An exponent mark without digits spoils the whole number: "1e" gives 0, not the length of
    // "1".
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
  // Needs a non-zero digit in the mantissa. The value is already known not to fit a double, so the
  // sign of its decimal exponent tells huge from tiny. "1234e400" has magnitude 3, and 3 + 400 is
  // positive: infinity. "0.001e-400" has -3, and -403 gives zero.
  size_t mantissa_end = decimal.find_first_of("eE");
  std::string_view mantissa = decimal.substr(0, mantissa_end);
  long exponent = 0;
  if (mantissa_end != std::string_view::npos) {
    std::string_view e = decimal.substr(mantissa_end + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    auto [ptr, error] = std::from_chars(e.data(), e.data() + e.size(), exponent);
    // An exponent too long even for a long is pinned to the end its sign points to; the sum below
    // is made in 128 bits so that it cannot wrap.
    if (error != std::errc()) exponent = e.front() == '-' ? -LONG_MAX : LONG_MAX;
  }
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  size_t lead = mantissa.find_first_of("123456789");
  // Decimal exponent of the leading significant digit.
  long magnitude = lead < point ? long(point - lead - 1) : -long(lead - point);
  bool overflow = static_cast<__int128>(magnitude) + exponent > 0;
  double value = overflow ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

std::optional<double> parse_real(std::string_view s) {
  bool negative = !s.empty() && s.front() == '-';
  // from_chars takes no leading plus, so the sign is removed here and applied at the end. A second
  // sign, as in "+-5", then fails the form check.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // The form is checked in full beforehand because from_chars alone would stop quietly at trailing
  // text and also accept forms such as "nan(1)".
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
  // The dash is consumed by the same test that checks it, leaving `pos` on the next field. The
  // year needs four digits, while month and day may have one: "2024-2-9" is read.
  if (!read_number(date, pos, 4, 4, year) || pos >= date.size() || date[pos++] != '-') return std::nullopt;
  if (!read_number(date, pos, 1, 2, month) || pos >= date.size() || date[pos++] != '-') return std::nullopt;
  if (!read_number(date, pos, 1, 2, day) || pos != date.size()) return std::nullopt;
  // The month is tested before days_in_month uses it. 2023-02-29 is refused here, 2024-02-29
  // passes.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return local_midnight(year, month, day);
}

// Units are compared in lower case, and any other unit counts as megabytes: "2" with "gb" gives
// 2048, "512" with "kb" gives 0.5. Infinity and NaN pass through as values.
std::optional<double> to_mb(std::string_view text, std::string_view unit) {
  std::optional<double> value = parse_real(text);
  if (!value) return std::nullopt;
  if (unit == "gb") return *value * 1024;
  if (unit == "kb") return *value / 1024;
  return value;
}

}  // namespace ql::web
