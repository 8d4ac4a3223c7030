// The request-independent pieces of file answers: dispositions and ranges.
#include "server/file_answer.h"

#include <gtest/gtest.h>

namespace ql::server {
namespace {

// The plain filename drops quotes and backslashes, which would break the quoted string, and puts
// one underscore for a run of non-ASCII characters, so 照片 becomes "_". The filename* form keeps
// the full name by percent-encoding its UTF-8 bytes. A literal percent sign becomes %25 there, so
// "100%41" decodes back to itself and not to "100A".
TEST(AttachmentDisposition, AsciiFallbackAndRfc5987Name) {
  struct Case {
    const char* name;
    const char* header;
  } cases[] = {
      {"cat.jpg", "attachment; filename=\"cat.jpg\"; filename*=UTF-8''cat.jpg"},
      {"my cat.jpg", "attachment; filename=\"my cat.jpg\"; filename*=UTF-8''my%20cat.jpg"},
      {"照片.jpg", "attachment; filename=\"_.jpg\"; filename*=UTF-8''%E7%85%A7%E7%89%87.jpg"},
      {"a\"b\\c.png", "attachment; filename=\"abc.png\"; filename*=UTF-8''a%22b%5Cc.png"},
      {"100%41.jpg", "attachment; filename=\"100%41.jpg\"; filename*=UTF-8''100%2541.jpg"},
      {"a!#$&+^`|~'(*).jpg",
       "attachment; filename=\"a!#$&+^`|~'(*).jpg\"; filename*=UTF-8''a!#$&+^`|~%27%28%2A%29.jpg"},
      {"x;y.jpg", "attachment; filename=\"x;y.jpg\"; filename*=UTF-8''x%3By.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.header) << c.name;
}

// With 1000 bytes, "-100" means the last 100, so first is 1000 - 100 = 900, and "900-5000" stops
// at byte 999, again 100 bytes. A well-formed range that covers no byte is unsatisfiable, as is
// any range of an empty file. Lists, reversed bounds, other units and numbers too large for 64
// bits fall back to the whole file.
TEST(ByteRangeParse, SingleRangesOnly) {
  using Kind = ByteRange::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, length;
  } cases[] = {
      {"bytes=0-99", 1000, Kind::part, 0, 100},
      {"bytes=100-", 1000, Kind::part, 100, 900},
      {"bytes=-100", 1000, Kind::part, 900, 100},
      {"bytes=-5000", 1000, Kind::part, 0, 1000},
      {"bytes=900-5000", 1000, Kind::part, 900, 100},
      {"bytes=999-999", 1000, Kind::part, 999, 1},
      {"bytes=990-1000", 1000, Kind::part, 990, 10},  // a last byte equal to the size is clamped
      {" bytes= 10 - 19 ", 1000, Kind::part, 10, 10},
      {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=5000-6000", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=0-1,5-9", 1000, Kind::whole, 0, 0},
      {"bytes=9-5", 1000, Kind::whole, 0, 0},
      {"items=0-5", 1000, Kind::whole, 0, 0},
      {"bytes=a-b", 1000, Kind::whole, 0, 0},
      {"bytes=5", 1000, Kind::whole, 0, 0},
      {"bytes=99999999999999999999999-", 1000, Kind::whole, 0, 0},
      {"", 1000, Kind::whole, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // Only a part has a meaningful first and length; the zeros in the other rows are fillers and
    // are not compared.
    if (c.kind == Kind::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

}  // namespace
}  // namespace ql::server
