#pragma once
// gzip for text answers (HTML, CSS, JavaScript, JSON) when the client accepts it.
#include <string_view>

#include "web/http_types.h"

namespace ql::web {

// Whether answers of this content type are compressed when large enough; such
// answers vary with the request's Accept-Encoding.
bool may_compress(std::string_view content_type);

// Whether an Accept-Encoding value accepts gzip: named with a q above zero, or
// not named while "*" is.
bool accepts_gzip(std::string_view accept_encoding);

// Gives a text answer that may be compressed `Vary: Accept-Encoding`, and
// compresses its body when it is larger than a small size and the request
// accepts gzip; a strong ETag becomes weak, as the bytes are not the file's.
// Pictures, byte ranges and already encoded answers are left alone.
void compress_answer(Response& response, const Request& request);

}  // namespace ql::web
