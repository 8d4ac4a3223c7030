#pragma once
// The Range request header, single ranges of bytes only.
#include <cstdint>
#include <string_view>

namespace ql::media {

struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;   // for `part`: first byte sent
  std::uint64_t length = 0;  // for `part`: number of bytes sent
};

// `whole` when there is no usable single range (absent, malformed, several ranges,
// another unit); `unsatisfiable` when the one range lies past the end of the file.
ByteRange parse_byte_range(std::string_view header, std::uint64_t file_size);

}  // namespace ql::media
