#pragma once
// Files sent as they are: content types by extension, and the /static route.
#include <optional>
#include <string_view>

#include "web/request_context.h"

namespace ql::web {

// GET /static/<path>: a regular file whose real path lies below the static
// directory of the resource directory, else HTTP 404. Carries ETag and
// Last-Modified and answers 304 while the browser's copy is current.
Response send_static_file(RequestContext& ctx);

// The content type of a picture format by its lower-case extension, or nothing.
std::optional<std::string_view> image_content_type(std::string_view lower_extension);

}  // namespace ql::web
