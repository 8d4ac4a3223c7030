#pragma once
// The session travels in one cookie, signed so that a client can neither forge
// nor alter it: value = base64url(entries) "." base64url(HMAC-SHA256(key, entries)).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.h"

namespace ql::web {

// 24 bytes: drawn from the secure random source at every start, held only in memory.
using SessionKey = std::array<unsigned char, 24>;

inline constexpr std::string_view kSessionCookieName = "ql_session";

// Draws a new key; throws when the random source fails.
SessionKey draw_session_key();

// The session of a Cookie header value; a missing cookie or one that fails
// verification gives the empty session.
Session read_session(const SessionKey& key, std::string_view cookie_header);

// The Set-Cookie value that stores the session (or clears the cookie when empty).
std::string session_set_cookie(const SessionKey& key, const Session& session);

// Exposed for tests of the codec.
std::string sign_session_value(const SessionKey& key, std::string_view entries);
std::optional<std::string> verify_session_value(const SessionKey& key, std::string_view value);

}  // namespace ql::web
