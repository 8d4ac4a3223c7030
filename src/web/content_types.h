#pragma once
#include <optional>
#include <string_view>

namespace ql::web {

// The content type of a picture format by its lower-case extension, or nothing.
std::optional<std::string_view> image_content_type(std::string_view lower_extension);

// The content type of a front-end file by the extension of its name, compared in
// lower case; application/octet-stream for extensions not in the tables.
std::string_view content_type_for(std::string_view file_name);

}  // namespace ql::web
