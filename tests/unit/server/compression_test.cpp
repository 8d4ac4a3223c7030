/*
 * Checks the gzip decision from the request header to the finished answer. The first two tests
 * cover its inputs, what the client accepts and which content types qualify. The others build a
 * request and an answer with the two helpers and pass them to compress_answer, which returns a
 * packed answer or nothing. In the latter case the original must still be fit to send.
 */
#include "server/compression.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/gunzip.h"

namespace ql::server {
namespace {

using testing::gunzip;

// A q of zero in any spelling, even "0.", refuses the coding, while 0.001 is enough to accept it.
// An entry naming gzip outranks the wildcard wherever it stands: both "gzip;q=0, *" and "*,
// gzip;q=0" refuse.
TEST(AcceptsGzip, ReadsTheListWithItsQValues) {
  struct Case {
    const char* header;
    bool accepted;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"deflate, gzip, br", true},
      {"gzip;q=0.5", true},
      {"gzip; q=0.001", true},
      {"gzip;q=0", false},
      {"gzip;Q=0.000", false},
      {"gzip ; q=0.", false},
      {"br, deflate", false},
      {"identity", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"*, gzip;q=0", false},
      {"br;q=1, *;q=0.1", true},
      {"gzipper", false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.accepted) << "'" << c.header << "'";
}

TEST(MayCompress, TextTypesOnly) {
  struct Case {
    const char* type;
    bool compressed;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"text/css; charset=utf-8", true},
      {"text/javascript; charset=utf-8", true},
      {"application/json", true},
      {"Application/JSON", true},
      {"image/svg+xml", false},
      {"image/jpeg", false},
      {"image/png", false},
      {"application/octet-stream", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_compress(c.type), c.compressed) << c.type;
}

// A null pointer leaves Accept-Encoding out altogether, which is a different case from an empty
// value.
Request request_accepting(const char* encodings) {
  Request request{http::verb::get, "/", 11};
  if (encodings) request.set(http::field::accept_encoding, encodings);
  return request;
}

StringResponse text_answer(const char* type, std::string body, http::status status = http::status::ok) {
  StringResponse res{status, 11};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

TEST(CompressAnswer, LargeTextAnswersGoCompressedWhenAccepted) {
  const std::string body(4000, 'a');
  StringResponse answer = text_answer("application/json", body);
  answer.set(http::field::etag, "\"abc-1\"");
  std::optional<StringResponse> packed = compress_answer(answer, request_accepting("gzip, deflate"));
  ASSERT_TRUE(packed);
  const StringResponse& res = *packed;
  EXPECT_EQ(res[http::field::content_encoding], "gzip");
  EXPECT_EQ(res[http::field::vary], "Accept-Encoding");
  // The packed bytes differ from the plain ones, so the strong tag turns into a weak one, with its
  // quoted value kept.
  EXPECT_EQ(res[http::field::etag], "W/\"abc-1\"");
  EXPECT_EQ(res[http::field::content_length], std::to_string(res.body().size()));
  EXPECT_LT(res.body().size(), body.size());
  EXPECT_EQ(gunzip(res.body()), body);
}

// Vary is checked on the answer passed in: compress_answer adds it there even when it returns
// nothing. A type that could have been compressed carries it, since another Accept-Encoding may
// get other bytes; the SVG, never compressed, does not. The partial answer stays plain because its
// range counts bytes of the uncompressed content.
TEST(CompressAnswer, OtherAnswersGoAsTheyAre) {
  struct Case {
    const char* name;
    const char* type;
    std::size_t size;
    const char* accept_encoding;
    http::status status;
    bool vary;
  } cases[] = {
      {"not accepted", "text/html; charset=utf-8", 4000, nullptr, http::status::ok, true},
      {"refused", "text/html; charset=utf-8", 4000, "gzip;q=0", http::status::ok, true},
      {"small", "text/css; charset=utf-8", 500, "gzip", http::status::ok, true},
      {"picture", "image/svg+xml", 4000, "gzip", http::status::ok, false},
      {"byte range", "text/javascript; charset=utf-8", 4000, "gzip", http::status::partial_content, true},
  };
  for (const Case& c : cases) {
    StringResponse res = text_answer(c.type, std::string(c.size, 'a'), c.status);
    EXPECT_FALSE(compress_answer(res, request_accepting(c.accept_encoding))) << c.name;
    EXPECT_EQ(res.count(http::field::content_encoding), 0u) << c.name;
    EXPECT_EQ(res.body(), std::string(c.size, 'a')) << c.name;
    EXPECT_EQ(res.count(http::field::vary), c.vary ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace ql::server
