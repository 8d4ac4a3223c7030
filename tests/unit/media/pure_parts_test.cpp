// The request-independent pieces: extensions, content types, dispositions,
// ranges and validators.
#include <gtest/gtest.h>

#include "media/byte_range.h"
#include "media/content_type.h"
#include "media/disposition.h"
#include "media/validators.h"

namespace ql::media {
namespace {

// Only the last path component counts, so the dot in "/a.d/noext" gives nothing. Dots that open a
// name don't start an extension: ".hidden" has none, while ".hidden.png" still has "png" from its
// later dot. A trailing dot gives the empty string, the same as no dot.
TEST(FileExtension, LowerCasedAfterTheLastDotIgnoringLeadingDots) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/b/photo.JPG", "jpg"}, {"/a/b/archive.tar.GZ", "gz"}, {"/a/.hidden", ""},
      {"/a/..both", ""},         {"/a/.hidden.png", "png"},     {"/a/noext", ""},
      {"/a.d/noext", ""},        {"/a/trailing.", ""},          {"PIC.WebP", "webp"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
}

// The type comes from the name alone; no file is opened. ".jpg" falls back to octet-stream because
// its only dot is a leading one, the rule the extension cases above set.
TEST(ContentType, ByExtensionWithOctetStreamFallback) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.bmp", "image/bmp"},
      {"a.tif", "image/tiff"},
      {"a.TIFF", "image/tiff"},
      {"a.heic", "image/heic"},
      {"a.heif", "image/heif"},
      {"a.avif", "image/avif"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "application/octet-stream"},
      {"a", "application/octet-stream"},
      {".jpg", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// This set is narrower than the image types above: tif, heic, avif and svg have an image content
// type but get no thumbnail.
TEST(ThumbnailExtension, FixedSetComparedInLowerCase) {
  for (const char* yes : {"a.bmp", "a.gif", "a.JPG", "a.png", "a.jpeg", "a.webp"})
    EXPECT_TRUE(has_thumbnail_extension(yes)) << yes;
  // The last two have no extension at all: ".png" is a dot name and "png" has no dot.
  for (const char* no : {"a.tif", "a.heic", "a.avif", "a.svg", "a.txt", ".png", "png"})
    EXPECT_FALSE(has_thumbnail_extension(no)) << no;
}

// In the quoted name a run of non-ASCII characters shrinks to one underscore, so two characters
// (six UTF-8 bytes) become "_", and quotes and backslashes are dropped so that they can't end or
// escape the string. The starred name keeps everything percent-encoded. A literal percent becomes
// %25 there, or "100%41.jpg" would decode to "100A.jpg".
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
      {"x;y.jpg", "attachment; filename=\"x;y.jpg\"; filename*=UTF-8''x%3By.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.header) << c.name;
}

// A well-formed range that selects no byte is unsatisfiable, as is any range of an empty file; a
// header that is malformed, reversed, in another unit or lists several ranges is ignored and gives
// the whole file. Ends past the file are clamped: 900-5000 of 1000 bytes stops at 999, so the
// length is 999 - 900 + 1 = 100. A suffix of 100 starts at 1000 - 100 = 900. A number too large
// for 64 bits counts as malformed, not as past the end.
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
    // For the other kinds the zeros in the table are fillers, so the offsets are left unchecked.
    if (c.kind == Kind::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

TEST(HttpDate, FormatsAndParsesImfFixdate) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date(http_date(1700000000)), 1700000000);
  // The first two are the same instant in the older RFC 850 and asctime forms, which are refused
  // along with an unknown month and an empty string.
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "garbage",
                          "Sun, 06 Foo 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
}

// A W/ prefix is ignored in the comparison, but the quotes belong to the tag, so a bare abc-1
// doesn't match. An empty list matches nothing.
TEST(EtagList, MatchesAnyListedTagWeakly) {
  const std::string tag = "\"abc-1\"";
  EXPECT_TRUE(etag_list_matches("\"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("W/\"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("\"x\", \"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("*", tag));
  EXPECT_FALSE(etag_list_matches("\"abc-2\"", tag));
  EXPECT_FALSE(etag_list_matches("abc-1", tag));
  EXPECT_FALSE(etag_list_matches("", tag));
}

TEST(Etags, ChangeWithTheFileAndTheBox) {
  FileStatus a;
  a.type = FileType::regular;
  a.size = 100;
  a.modified = {1, 123};
  a.changed = {0, 5};
  a.inode = 42;
  FileStatus newer = a;
  // One nanosecond is enough to need a new tag, so two writes within the same second stay
  // distinguishable.
  newer.modified.nsec += 1;
  FileStatus chmodded = a;
  // Only the change time moves here, as when permissions change but the content doesn't; the
  // thumbnail's tag must still differ.
  chmodded.changed.nsec += 1;
  EXPECT_NE(file_etag(a), file_etag(newer));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(newer, 320, 320));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(chmodded, 320, 320));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(a, 160, 320));
  // The file and its thumbnail are different bytes, so one's tag must not validate a cached copy
  // of the other.
  EXPECT_NE(thumbnail_etag(a, 320, 320), file_etag(a));
}

}  // namespace
}  // namespace ql::media
