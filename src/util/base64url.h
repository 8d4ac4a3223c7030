#pragma once
// Base64 with the URL- and cookie-safe alphabet ("-" and "_"), without padding.
#include <optional>
#include <string>
#include <string_view>

namespace ql {

std::string base64url_encode(std::string_view bytes);
// Nothing when the text holds a character outside the alphabet or has an impossible
// length, or when its leftover bits are not zero.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace ql
