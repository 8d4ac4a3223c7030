#pragma once
// The conversions of configuration values; none of them fails loudly.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

// Trims the value, then removes every ' and " at both ends, in any number and mix.
std::string strip_value(std::string_view raw);

// Digits 0-9 only after trimming. Nothing when the rule fails or int64 cannot hold it.
std::optional<int64_t> parse_number(std::string_view text);
// Optional white space, optional sign, digits 0-9, optional white space.
std::optional<int64_t> parse_integer(std::string_view text);
// The switch word: 1/true/yes/on and 0/false/no/off; other non-empty text is true.
bool parse_bool(std::string_view text);
// Comma-separated pieces, trimmed, empty pieces dropped.
std::vector<std::string> parse_list(std::string_view text);
// Host names as for parse_list, in lower case, each without a port or a final dot;
// a piece that is not a host name (nor "*") is dropped.
std::vector<std::string> parse_host_list(std::string_view text);
// name=integer pairs; nothing when no pair survives.
std::optional<std::map<std::string, int64_t>> parse_weights(std::string_view text);

}  // namespace ql
