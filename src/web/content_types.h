#pragma once
#include <string_view>

namespace ql::web {

// The content type of a file by the extension of its name, compared in lower
// case; application/octet-stream for extensions not in the table.
std::string_view content_type_for(std::string_view file_name);

}  // namespace ql::web
