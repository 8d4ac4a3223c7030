#pragma once
#include "web/http_types.h"

namespace ql::media {

// Starts the image library once per process (before serving).
void init_image_library(const char* argv0);

// GET /image/{root_idx}/{relp} and GET /thumb/{root_idx}/{relp} (both guarded).
// ctx.captures holds {root_idx} (decimal digits) and {relp} (decoded once).
web::Response image(web::RequestContext& ctx);
web::Response thumb(web::RequestContext& ctx);

}  // namespace ql::media
