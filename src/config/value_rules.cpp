/*
 * Converts raw configuration text into typed values, signalling unusable input by an empty
 * optional or a dropped piece. Lists and weights are cut by split_commas; parse_host_list refines
 * what parse_list returns, and parse_weights hands the right side of each pair to parse_integer.
 */
#include "config/value_rules.h"

#include <algorithm>

#include "util/text.h"

namespace ql {
namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

// The pieces view the caller's text, which must outlive them. There is at least one piece: "a,,b"
// gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string strip_value(std::string_view raw) {
  // Trimming comes first so that outer spaces don't hide the quotes; spaces inside the quotes
  // survive.
  std::string_view value = trim_view(raw);
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return std::string(value);
}

std::optional<int64_t> parse_number(std::string_view text) {
  text = trim_view(text);
  if (!all_digits(text)) return std::nullopt;
  return parse_whole<int64_t>(text);
}

std::optional<int64_t> parse_integer(std::string_view text) {
  text = trim_view(text);
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  // A minus stays in the text because the lowest int64 has a magnitude that int64 cannot hold; a
  // plus is dropped, so "+5" is parsed as "5".
  return parse_whole<int64_t>(negative ? text : digits);
}

bool parse_bool(std::string_view text) {
  std::string word = to_lower(trim_view(text));
  if (word.empty() || word == "0" || word == "false" || word == "no" || word == "off") return false;
  return true;
}

std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> items;
  for (std::string_view piece : split_commas(text)) {
    std::string_view item = trim_view(piece);
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

namespace {

bool is_host_name(std::string_view name) {
  if (name == "*") return true;
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::vector<std::string> parse_host_list(std::string_view text) {
  std::vector<std::string> names;
  for (std::string& item : parse_list(text)) {
    std::string name = to_lower(item);
    size_t colon = name.find(':');
    // "example.com:8080" becomes "example.com". When other text follows the first colon, the colon
    // stays and is_host_name rejects the name.
    if (colon != std::string::npos && all_digits(std::string_view(name).substr(colon + 1)))
      name.resize(colon);
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (is_host_name(name)) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::map<std::string, int64_t>> parse_weights(std::string_view text) {
  std::map<std::string, int64_t> weights;
  for (std::string_view piece : split_commas(text)) {
    piece = trim_view(piece);
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::optional<int64_t> weight = parse_integer(piece.substr(equals + 1));
    // The last valid weight of a repeated name wins: "a=1,a=x,a=3" gives 3.
    if (weight) weights[trim(piece.substr(0, equals))] = *weight;
  }
  if (weights.empty()) return std::nullopt;
  return weights;
}

}  // namespace ql
