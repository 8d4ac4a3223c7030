// Answers a browser can cache and revalidate, and text sent gzip-compressed.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "support/gunzip.h"

namespace ql::e2e {
namespace {

using testing::gunzip;

// The tests share one server, started once for the suite over a library that holds a single file,
// cats/tom.jpg.
class WebCitizen : public OneFileLibrarySuite {
 protected:
  static void SetUpTestSuite() { start_server(); }
  static void TearDownTestSuite() { stop_server(); }
};

TEST_F(WebCitizen, StaticFilesCarryValidatorsAndAnswer304WhileUnchanged) {
  for (const char* target : {"/static/app.js", "/static/style.css", "/static/default.png"}) {
    auto first = client().get(target);
    ASSERT_EQ(first.status, 200) << target;
    std::string etag = first.header("etag");
    std::string last_modified = first.header("last-modified");
    EXPECT_FALSE(etag.empty()) << target;
    EXPECT_FALSE(last_modified.empty()) << target;
    EXPECT_EQ(first.header("cache-control"), "no-cache") << target;
    // One conditional header per request. The tag just received must match in its strong and its
    // weak form, while a foreign tag and a date older than the file must bring the full body
    // again.
    struct Case {
      const char* header;
      std::string value;
      int status;
    } cases[] = {
        {"If-None-Match", etag, 304},
        {"If-None-Match", "W/" + etag, 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-Modified-Since", last_modified, 304},
        {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", 200},
    };
    for (const Case& c : cases) {
      auto res = client().get(target, {{c.header, c.value}});
      EXPECT_EQ(res.status, c.status) << target << " " << c.header << ": " << c.value;
      if (c.status == 304) {
        EXPECT_EQ(res.body, "") << target;
        // The 304 repeats the tag, so the browser can go on using it for its stored copy.
        EXPECT_EQ(res.header("etag"), etag) << target;
      } else {
        EXPECT_EQ(res.body, first.body) << target;
      }
    }
  }
}

TEST_F(WebCitizen, TextAnswersGoGzipCompressedWhenAccepted) {
  for (const char* target : {"/static/app.js", "/static/style.css", "/"}) {
    auto plain = client().get(target);
    auto packed = client().get(target, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_EQ(packed.status, 200) << target;
    EXPECT_EQ(plain.header("content-encoding"), "") << target;
    EXPECT_EQ(packed.header("content-encoding"), "gzip") << target;
    // The plain answer needs Vary as well: without it, a shared cache could reuse one form for
    // clients that asked for the other.
    EXPECT_EQ(plain.header("vary"), "Accept-Encoding") << target;
    EXPECT_EQ(packed.header("vary"), "Accept-Encoding") << target;
    EXPECT_LT(packed.body.size(), plain.body.size()) << target;
    EXPECT_EQ(gunzip(packed.body), plain.body) << target;
    // A quality of 0 forbids a coding, so finding the word "gzip" in the header is not enough to
    // compress.
    auto refused = client().get(target, {{"Accept-Encoding", "gzip;q=0, identity"}});
    EXPECT_EQ(refused.header("content-encoding"), "") << target;
    EXPECT_EQ(refused.body, plain.body) << target;
  }
}

TEST_F(WebCitizen, HeadGetsTheHeadersOfTheCompressedAnswer) {
  for (const char* target : {"/static/app.js", "/"}) {
    std::map<std::string, std::string> gzip{{"Accept-Encoding", "gzip"}};
    auto get = client().get(target, gzip);
    // HEAD must announce the length of the compressed body without sending it, so its headers are
    // compared with those of a GET that has the same Accept-Encoding.
    auto head = client().request("HEAD", target, "", gzip);
    EXPECT_EQ(head.status, 200) << target;
    EXPECT_EQ(head.body, "") << target;
    for (const char* name : {"content-encoding", "content-length", "vary", "content-type"})
      EXPECT_EQ(head.header(name), get.header(name)) << target << " " << name;
  }
}

TEST_F(WebCitizen, PicturesAndRangesAreNeverCompressed) {
  std::map<std::string, std::string> gzip{{"Accept-Encoding", "gzip"}};
  auto placeholder = client().get("/static/default.png", gzip);
  EXPECT_EQ(placeholder.status, 200);
  EXPECT_EQ(placeholder.header("content-encoding"), "");
  // No Vary here, since this answer is the same whatever the client accepts.
  EXPECT_EQ(placeholder.header("vary"), "");
  auto picture = client().get("/image/0/cats/tom.jpg", gzip);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("content-encoding"), "");
  // Both ends of a byte range are inclusive, so 0-3 asks for four bytes. The request still accepts
  // gzip, which shows that the range alone does not bring compression back.
  gzip["Range"] = "bytes=0-3";
  auto part = client().get("/image/0/cats/tom.jpg", gzip);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-encoding"), "");
  EXPECT_EQ(part.body.size(), 4u);
}

}  // namespace
}  // namespace ql::e2e
