#pragma once
#include "web/request_context.h"

namespace ql::web {

// GET / and GET /search: templates/index.html rendered with the five variables.
// No catch-all of their own: a missing or broken template ends in the HTTP layer's 500.
Response index_page(RequestContext& ctx);
Response search_page(RequestContext& ctx);

}  // namespace ql::web
