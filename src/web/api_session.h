#pragma once
#include "web/http_types.h"

namespace ql::web {

// POST /api/login and its alias /login.
Response api_login(RequestContext& ctx);
Response login(RequestContext& ctx);
// GET /api/logout and its alias /logout.
Response api_logout(RequestContext& ctx);
Response logout(RequestContext& ctx);

}  // namespace ql::web
