#pragma once
// The fields of a form a request's body carries.
#include <optional>
#include <string>
#include <string_view>

#include "web/request_context.h"

namespace ql::web {

// The first value of a form field in the request body, read only from
// application/x-www-form-urlencoded and multipart/form-data bodies.
std::optional<std::string> first_form_value(const Request& request, std::string_view name);

}  // namespace ql::web
