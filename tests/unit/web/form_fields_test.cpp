/*
 * Checks how one named field is taken from a request body, with the Content-Type deciding how the
 * body is parsed. Each case builds a request through form_request and compares the result of
 * first_form_value. An empty string means the field is there without a value, while nullopt means
 * that it is absent or that the body is not a usable form.
 */
#include "web/form_fields.h"

#include <gtest/gtest.h>

namespace ql::web {
namespace {

Request form_request(const std::string& content_type, const std::string& body) {
  Request request{http::verb::post, "/api/login", 11};
  // An empty content_type leaves the header out altogether instead of sending it empty.
  if (!content_type.empty()) request.set(http::field::content_type, content_type);
  request.body() = body;
  return request;
}

TEST(FormFields, FirstPasswordValueFromFormBodiesOnly) {
  // The first part has a longer name, so a prefix match would return "no". The second has a
  // lower-case header and an unquoted name, and its value holds a CRLF that must not end it, since
  // only the boundary does. The third repeats the name and must be ignored.
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"passwords\"\r\n\r\nno\r\n"
      "--b\r\ncontent-disposition: form-data; name=password\r\nContent-Type: text/plain\r\n\r\na\r\nb\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecond\r\n--b--\r\n";
  struct Case {
    std::string name, content_type, body;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"urlencoded", "application/x-www-form-urlencoded", "x=1&password=a%20b+c&password=d", "a b c"},
           {"urlencoded with charset", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "password=", ""},
           {"key without value", "application/x-www-form-urlencoded", "password", ""},
           {"absent", "application/x-www-form-urlencoded", "pass=1", std::nullopt},
           {"multipart, first of two, CRLF inside", "multipart/form-data; boundary=b", multipart, "a\r\nb"},
           {"multipart quoted boundary", "multipart/form-data; boundary=\"b\"", multipart, "a\r\nb"},
           {"multipart without boundary", "multipart/form-data", multipart, std::nullopt},
           {"json", "application/json", "{\"password\":\"a\"}", std::nullopt},
           {"no content type", "", "password=a", std::nullopt},
       }) {
    EXPECT_EQ(first_form_value(form_request(c.content_type, c.body), "password"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ql::web
