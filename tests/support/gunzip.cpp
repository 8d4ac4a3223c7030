/*
 * Inflates a gzip body chunk by chunk into one string and reports failure through the returned
 * text instead of an exception.
 */
#include "support/gunzip.h"

#include <zlib.h>

namespace ql::testing {

std::string gunzip(const std::string& packed) {
  z_stream stream{};
  // Window bits 15 plus 16 make zlib accept the gzip wrapper only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "(inflateInit2 failed)";
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // Truncated input ends the loop too: without progress inflate returns Z_BUF_ERROR.
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "(not a whole gzip stream)";
}

}  // namespace ql::testing
