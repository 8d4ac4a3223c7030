#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.h"

namespace ql::web {

// The first value of a form field in the request body, read only from
// application/x-www-form-urlencoded and multipart/form-data bodies.
std::optional<std::string> first_form_value(const Request& request, std::string_view name);

// Exposed for tests.
std::optional<std::string> first_urlencoded_value(std::string_view body, std::string_view name);
std::optional<std::string> first_multipart_value(std::string_view body, std::string_view boundary,
                                                 std::string_view name);

}  // namespace ql::web
