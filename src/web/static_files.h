#pragma once
#include "web/http_types.h"

namespace ql::web {

// GET /static/<path>: a regular file whose real path lies below the static
// directory of the resource directory, else HTTP 404. Carries ETag and
// Last-Modified and answers 304 while the browser's copy is current.
Response send_static_file(RequestContext& ctx);

}  // namespace ql::web
