#pragma once
#include "web/http_types.h"

namespace ql::web {
// GET /api/search (guarded).
Response api_search(RequestContext& ctx);
}  // namespace ql::web
