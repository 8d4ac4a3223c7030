#include "web/session_cookie.h"

#include <gtest/gtest.h>

#include "web/base64url.h"

namespace ql::web {
namespace {

TEST(SessionCookie, SignedSessionReadsBackUnderTheSameKeyOnly) {
  SessionKey key = draw_session_key();
  SessionKey other = draw_session_key();
  ASSERT_NE(key, other);
  Session session;
  session.set_authed();
  std::string set_cookie = session_set_cookie(key, session);
  std::string pair = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_TRUE(read_session(key, "a=b; " + pair + "; c=d").authed()) << set_cookie;
  EXPECT_FALSE(read_session(other, pair).authed());
  EXPECT_FALSE(read_session(key, pair).changed());
}

TEST(SessionCookie, ForgedOrDamagedValuesGiveTheEmptySession) {
  SessionKey key = draw_session_key();
  std::string good = sign_session_value(key, "authed=1");
  size_t dot = good.find('.');
  std::string forged_entries = base64url_encode("authed=1") + "." + base64url_encode(std::string(32, '\0'));
  for (const std::string& value :
       {std::string(""), good.substr(0, dot), good.substr(0, good.size() - 1), "x" + good, good + "A",
        forged_entries, std::string("."), std::string("%%%.%%%")}) {
    EXPECT_FALSE(verify_session_value(key, value)) << value;
    EXPECT_FALSE(read_session(key, std::string(kSessionCookieName) + "=" + value).authed()) << value;
  }
  EXPECT_EQ(verify_session_value(key, good), "authed=1");
}

TEST(SessionCookie, EmptySessionClearsTheCookie) {
  std::string set_cookie = session_set_cookie(draw_session_key(), Session{});
  EXPECT_NE(set_cookie.find("Max-Age=0"), std::string::npos) << set_cookie;
  for (const char* attribute : {"HttpOnly", "SameSite=Lax", "Path=/"})
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute;
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << i;
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64url_decode("QQ"), "A");
  for (const char* text : {"QR", "Q", "QQ=", "Q+Q/"}) EXPECT_FALSE(base64url_decode(text)) << text;
}

}  // namespace
}  // namespace ql::web
