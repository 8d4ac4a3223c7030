#pragma once
// Text helpers shared by every subsystem: the white-space set used for trimming,
// and locale-independent Unicode case conversion (ICU's root locale, full mappings).
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace ql {

// True for U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// Removes white space (the set above) at both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// Unicode default case conversions (full mappings, final sigma, no folding,
// no normalisation). Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// ASCII-only lower-casing, for extensions and keywords that are known to be ASCII.
std::string ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// HTTP's optional white space (spaces and tabs) removed at both ends.
std::string_view trim_blanks(std::string_view text);

// Non-empty and ASCII digits only.
bool all_digits(std::string_view text);

// The whole text as a number of that type, as std::from_chars reads it (a '-'
// only for signed types, no '+' or white space); nothing when anything is left
// over or the value does not fit.
template <class Number>
std::optional<Number> parse_whole(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// `value` in fixed notation with `places` decimals, as printf's "%.*f" writes it:
// the exact binary value rounded, ties to even. The one rounding of every figure
// the service shows, on the console and in JSON.
std::string fixed_decimals(double value, int places);

// The number fixed_decimals writes (0.125 -> 0.12, 0.375 -> 0.38): the nearest
// double to that decimal. Infinities and NaN come back unchanged.
double round_half_even(double value, int places);

}  // namespace ql
