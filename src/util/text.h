#pragma once
// Text helpers shared by every subsystem: the white-space set used for trimming,
// and locale-independent Unicode case conversion (ICU's root locale, full mappings).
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

// `value` in fixed notation with `places` decimals, as printf's "%.*f" writes it:
// the exact binary value rounded, ties to even. The one rounding of every figure
// the service shows, on the console and in JSON.
std::string fixed_decimals(double value, int places);

}  // namespace ql
