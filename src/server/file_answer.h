#pragma once
// Answers that carry a file from disk, streamed: whole, one byte range, or
// "not modified" when the browser's copy is current; the Range header they
// honour and the Content-Disposition that saves a file under its name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.h"
#include "server/message.h"

namespace ql::server {

struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;   // for `part`: first byte sent
  std::uint64_t length = 0;  // for `part`: number of bytes sent
};

// The Range request header, single ranges of bytes only: `whole` when there is
// no usable single range (absent, malformed, several ranges, another unit);
// `unsatisfiable` when the one range lies past the end of the file.
ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size);

// `attachment; filename="<ASCII fallback>"; filename*=UTF-8''<RFC 5987 encoding>`,
// which makes a browser save the file under its name. The fallback keeps
// printable ASCII, turns every other byte sequence into `_` and drops quotes
// and backslashes, which would end or escape the quoted string.
std::string attachment_disposition(std::string_view filename);

struct FileAnswerOptions {
  std::string_view content_type;
  std::optional<std::string> disposition;  // attachment header value, if any
};

// The opened file with its validators (ETag, Last-Modified), honouring
// If-None-Match, If-Modified-Since, a single Range and If-Range.
Response conditional_file_answer(const Request& request, FileBelowRoot&& file,
                                 const FileAnswerOptions& options);

// The whole opened file, no validators.
Response whole_file_answer(const Request& request, FileBelowRoot&& file, std::string_view content_type);

// The HTTP layer's plain 404 or 403 for a refused path.
StringResponse refusal_answer(const Request& request, OpenRefusal refusal);

}  // namespace ql::server
