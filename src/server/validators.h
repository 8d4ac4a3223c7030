#pragma once
// Cache validators: entity tags and HTTP dates, the conditional-request test and
// the "not modified" answer, for every handler that sends files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"
#include "server/message.h"

namespace ql::server {

// Strong tag of a file's content, from its size and modification time.
std::string file_etag(const FileStatus& status);
// Tag of a thumbnail: the source file's status (a replaced or re-permitted file
// changes it) and the box it was made for.
std::string thumbnail_etag(const FileStatus& status, std::int64_t width, std::int64_t height);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t seconds_since_epoch);
// Seconds since the epoch of an IMF-fixdate; nothing for other forms.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// If-None-Match: "*" or a list of tags, compared weakly.
bool etag_list_matches(std::string_view if_none_match, std::string_view etag);

// Whether the browser's copy is current: by If-None-Match when the request has
// one, else by If-Modified-Since against the modification time in seconds.
bool is_not_modified(const Request& request, std::string_view etag, std::int64_t mtime_seconds);

// 304 with the validators the browser compares against.
EmptyResponse not_modified(const Request& request, const std::string& etag,
                           const std::optional<std::string>& last_modified);

}  // namespace ql::server
