#pragma once
// gzip for text answers (HTML, CSS, JavaScript, JSON) when the client accepts it.
#include <optional>
#include <string_view>

#include "server/message.h"

namespace ql::server {

// Whether answers of this content type are compressed when large enough; such
// answers vary with the request's Accept-Encoding.
bool may_compress(std::string_view content_type);

// Whether an Accept-Encoding value accepts gzip: named with a q above zero, or
// not named while "*" is.
bool accepts_gzip(std::string_view accept_encoding);

// Gives a text answer that may be compressed `Vary: Accept-Encoding`, and
// returns its compressed form when its body is larger than a small size and the
// request accepts gzip; a strong ETag becomes weak, as the bytes are not the
// file's. Nothing when the answer goes as it is: already encoded answers, byte
// ranges, small ones, and those whose file cannot be read whole.
std::optional<StringResponse> compress_answer(StringResponse& res, const Request& request);
std::optional<StringResponse> compress_answer(FileResponse& res, const Request& request);

// Pictures and byte ranges, streamed from their files, always go as they are.
template <class Body>
std::optional<StringResponse> compress_answer(http::response<Body>&, const Request&) {
  return std::nullopt;
}

}  // namespace ql::server
