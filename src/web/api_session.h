#pragma once
// Logging in and out: the endpoints, which read the password from the login
// form and let the login throttle slow guessing down.
#include <cstdint>

#include "web/request_context.h"

namespace ql::web {

// POST /api/login and its alias /login.
Response api_login(RequestContext& ctx);
Response login(RequestContext& ctx);
// GET /api/logout and its alias /logout.
Response api_logout(RequestContext& ctx);
Response logout(RequestContext& ctx);

// The login form holds a password and little else: a few KB is ample, and nobody
// makes the server read more before the password is even checked.
inline constexpr std::uint64_t kLoginFormLimit = 4 * 1024;

}  // namespace ql::web
