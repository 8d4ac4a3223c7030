// The Range header against files of several sizes.
#include <cstdint>

#include "fuzz_support.h"
#include "server/file_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::server::ByteRange;
  std::string_view header = ql::fuzz::as_text(data, size);
  // For size 0 no part can pass the checks below; the largest sizes exercise arithmetic past 32
  // bits and at the 64-bit limit.
  for (std::uint64_t file_size :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{1} << 40, UINT64_MAX}) {
    ByteRange range = ql::server::parse_byte_range(header, file_size);
    if (range.kind != ByteRange::Kind::part) continue;
    ql::fuzz::check(range.length > 0, "a part holds at least one byte");
    ql::fuzz::check(range.first < file_size, "a part starts inside the file");
    // Subtracting cannot wrap after the check above, while first + length could. With size 1000
    // and first 990, length may be at most 10.
    ql::fuzz::check(range.length <= file_size - range.first, "a part ends inside the file");
  }
  return 0;
}
