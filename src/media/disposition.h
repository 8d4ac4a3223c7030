#pragma once
// The Content-Disposition value that makes a browser save a file under its name.
#include <string>
#include <string_view>

namespace ql::media {

// `attachment; filename="<ASCII fallback>"; filename*=UTF-8''<RFC 5987 encoding>`.
// The fallback keeps printable ASCII, turns every other byte sequence into `_`
// and drops quotes and backslashes, which would end or escape the quoted string.
std::string attachment_disposition(std::string_view filename);

}  // namespace ql::media
