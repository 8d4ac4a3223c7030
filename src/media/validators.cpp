/*
 * Builds entity tags from a file's status: the file's own comes from the web layer, the
 * thumbnail's is joined here from hex fields and the box.
 */
#include "media/validators.h"

#include <cstdio>

#include "web/validators.h"

namespace ql::media {
namespace {

std::string hex(std::uint64_t value) {
  char buffer[20];
  // A 64-bit value needs at most 16 hex digits, so the text is never cut and n is its true length.
  int n = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string file_etag(const FileStatus& status) { return web::file_etag(status.size, status.mtime_ns); }

std::string thumbnail_etag(const FileStatus& status, std::int64_t width, std::int64_t height) {
  // Inode 255 and size 4096 in a 320 by 240 box give a tag that starts with "tff-1000- and ends
  // with -320x240".
  return "\"t" + hex(status.inode) + "-" + hex(status.size) + "-" +
         hex(static_cast<std::uint64_t>(status.mtime_ns)) + "-" +
         hex(static_cast<std::uint64_t>(status.ctime_ns)) + "-" + std::to_string(width) + "x" +
         std::to_string(height) + "\"";
}

}  // namespace ql::media
