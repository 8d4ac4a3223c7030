#pragma once
// The info endpoints: the front end's configuration and the statistics.
#include "web/request_context.h"

namespace ql::web {

// GET /api/config (open).
Response api_config(RequestContext& ctx);
// GET /api/stats (guarded) and its alias /stats.
Response api_stats(RequestContext& ctx);
Response stats(RequestContext& ctx);

}  // namespace ql::web
