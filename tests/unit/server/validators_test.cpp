/*
 * Checks the HTTP cache validators: the date format, the tags made for files and thumbnails, and
 * the decision whether a client's copy is still current. Each part is tested with fixed values,
 * and the last test puts tags and dates into request headers and lets is_not_modified weigh them
 * together.
 */
#include "server/validators.h"

#include <gtest/gtest.h>

namespace ql::server {
namespace {

TEST(HttpDate, FormatsAndParsesImfFixdate) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date(http_date(1700000000)), 1700000000);
  // The first two name the same moment in the older RFC 850 and asctime forms, which are refused
  // too; the fourth differs from a good date only in its month.
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "garbage",
                          "Sun, 06 Foo 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(parse_http_date(bad).has_value()) << bad;
}

TEST(EtagList, MatchesAnyListedTagWeakly) {
  const std::string tag = "\"abc-1\"";
  EXPECT_TRUE(etag_list_matches("\"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("W/\"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("\"x\", \"abc-1\"", tag));
  EXPECT_TRUE(etag_list_matches("*", tag));
  EXPECT_FALSE(etag_list_matches("\"abc-2\"", tag));
  // The quotes are part of the tag, so the bare word does not match.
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
  newer.modified.nsec += 1;
  // A chmod moves only the change time, so the thumbnail tag has to cover that as well as the
  // modification time.
  FileStatus chmodded = a;
  chmodded.changed.nsec += 1;
  EXPECT_NE(file_etag(a), file_etag(newer));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(newer, 320, 320));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(chmodded, 320, 320));
  EXPECT_NE(thumbnail_etag(a, 320, 320), thumbnail_etag(a, 160, 320));
  EXPECT_NE(thumbnail_etag(a, 320, 320), file_etag(a));
}

TEST(IsNotModified, IfNoneMatchFirstThenIfModifiedSince) {
  const std::string tag = "\"abc-1\"";
  const std::int64_t mtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* if_none_match;      // nullptr: header absent
    const char* if_modified_since;  // nullptr: header absent
    bool not_modified;
  } cases[] = {
      {nullptr, nullptr, false},
      {"\"abc-1\"", nullptr, true},
      {"W/\"abc-1\"", nullptr, true},
      {"\"abc-2\"", nullptr, false},
      {nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {nullptr, "Sun, 06 Nov 1994 08:49:38 GMT", true},
      {nullptr, "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {nullptr, "yesterday", false},
      // A tag list that does not match wins over a date that would.
      {"\"abc-2\"", "Sun, 06 Nov 1994 08:49:37 GMT", false},
  };
  // The dates lie within a second of mtime: 49:37 and 49:38 are not before it, so the file is
  // unchanged, while 49:36 is. An unreadable date counts as no header.
  for (const Case& c : cases) {
    Request request{http::verb::get, "/static/app.js", 11};
    if (c.if_none_match) request.set(http::field::if_none_match, c.if_none_match);
    if (c.if_modified_since) request.set(http::field::if_modified_since, c.if_modified_since);
    EXPECT_EQ(is_not_modified(request, tag, mtime), c.not_modified)
        << (c.if_none_match ? c.if_none_match : "-") << " / "
        << (c.if_modified_since ? c.if_modified_since : "-");
  }
}

}  // namespace
}  // namespace ql::server
