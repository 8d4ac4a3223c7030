#pragma once
// The entity tags of library files and their thumbnails.
#include <cstdint>
#include <string>

#include "media/file_status.h"

namespace ql::media {

// Strong tag of a file's content, from its size and modification time.
std::string file_etag(const FileStatus& status);
// Tag of a thumbnail: the source file's status (a replaced or re-permitted file
// changes it) and the box it was made for.
std::string thumbnail_etag(const FileStatus& status, std::int64_t width, std::int64_t height);

}  // namespace ql::media
