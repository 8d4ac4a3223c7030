#pragma once
#include "web/http_types.h"

namespace ql::web {

// GET /static/<path>: a regular file whose real path lies below the static
// directory of the resource directory, else HTTP 404.
Response send_static_file(RequestContext& ctx);

}  // namespace ql::web
