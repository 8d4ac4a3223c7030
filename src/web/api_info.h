#pragma once
// The info endpoints: the front end's configuration and the statistics.
#include "web/http_types.h"

namespace ql::web {

// GET /api/config (open).
Response api_config(RequestContext& ctx);
// GET /api/stats (guarded) and its alias /stats.
Response api_stats(RequestContext& ctx);
Response stats(RequestContext& ctx);

// Rounds to `places` decimal places, a tie going to the even last digit, judged on
// the exact binary value of x (0.125 -> 0.12, 0.375 -> 0.38); the nearest double
// to that decimal is returned. Infinities and NaN come back unchanged.
double round_half_even(double x, int places);

}  // namespace ql::web
