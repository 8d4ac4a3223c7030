#pragma once
// Answers that carry a file from disk, streamed: whole, one byte range, or
// "not modified" when the browser's copy is current.
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.h"
#include "web/http_types.h"

namespace ql::media {

struct FileAnswerOptions {
  std::string_view content_type;
  std::optional<std::string> disposition;  // attachment header value, if any
};

// The opened file with its validators (ETag, Last-Modified), honouring
// If-None-Match, If-Modified-Since, a single Range and If-Range.
web::Response conditional_file_answer(const web::Request& request, FileBelowRoot&& file,
                                      const FileAnswerOptions& options);

// The whole opened file, no validators.
web::Response whole_file_answer(const web::Request& request, FileBelowRoot&& file,
                                std::string_view content_type);

// The HTTP layer's plain 404 or 403 for a refused path.
web::StringResponse refusal_answer(const web::Request& request, OpenRefusal refusal);

}  // namespace ql::media
