/*
 * Trimming and validation step through UTF-8 one code point at a time with ICU's U8_NEXT, so an
 * ill-formed sequence ends a trim and fails a validation. Case conversion works byte by byte on
 * pure ASCII and goes through ICU's UTF-16 strings for the rest. Rounding reads back the text that
 * the fixed-notation formatter writes, so both follow one rule. No state is kept between calls.
 */
#include "util/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ql {
namespace {

// Decodes the code point at `pos`; returns false for an invalid sequence.
bool decode_at(std::string_view s, size_t pos, char32_t& out, size_t& length) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  // U8_NEXT yields a negative code point for an ill-formed or truncated sequence; out and length
  // are then left unset.
  if (c < 0) return false;
  out = static_cast<char32_t>(c);
  length = static_cast<size_t>(i) - pos;
  return true;
}

// Length of the white-space code point that ends just before `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
  // The white-space code points take at most three bytes in UTF-8. The decoded length must equal
  // the step back: for U+3000 (E3 80 80) the tries at one and two bytes start on a continuation
  // byte and fail, and the third decodes exactly three.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c;
    size_t decoded;
    if (decode_at(s, end - len, c, decoded) && decoded == len) {
      return is_white_space(c) ? len : 0;
    }
  }
  return 0;
}

icu::UnicodeString to_unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's bytes and must not outlive them. Text of nothing but
// white space gives an empty view.
std::string_view trim_view(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    size_t length;
    if (!decode_at(text, begin, c, length) || !is_white_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return ascii_lower(utf8);
  icu::UnicodeString text = to_unicode(utf8);
  text.toLower(icu::Locale::getRoot());
  return to_utf8(text);
}

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // The result can be longer than the input in characters, since a full mapping turns ß into SS.
  icu::UnicodeString text = to_unicode(utf8);
  text.toUpper(icu::Locale::getRoot());
  return to_utf8(text);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c;
    size_t length;
    if (!decode_at(bytes, pos, c, length)) return false;
    pos += length;
  }
  return true;
}

std::string fixed_decimals(double value, int places) {
  // Up to 309 integer digits, the places and a sign.
  std::array<char, 400> text;
  // to_chars writes no terminating null, so the string's length comes from written.ptr.
  auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, places);
  return std::string(text.data(), written.ptr);
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double round_half_even(double value, int places) {
  if (!std::isfinite(value)) return value;
  std::string text = fixed_decimals(value, places);
  double rounded = value;
  // The digits are parsed back to the nearest double. For example 2.675 is stored slightly below
  // the tie, so two places print 2.67 and that is the value returned.
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

}  // namespace ql
