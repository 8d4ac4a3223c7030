/*
 * Exercises signed session cookies as a round trip: a session is written as a Set-Cookie value,
 * cut down to its name=value pair as a browser would return it, and read back. Reading must give a
 * logged-in session only if the signature, the entries, the age and the revocation state all hold,
 * and an empty one otherwise. Time comes from a fake clock that the tests advance by hand, so
 * expiry and issue times are exact. Revocation lives in the cookie handler of each fixture and not
 * in the cookie, so reads before and after a revoke use the same string.
 */
#include "web/session_cookie.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "util/base64url.h"

namespace ql::web {
namespace {

using namespace std::chrono_literals;

// The cookie pair ("name=value") of a Set-Cookie value.
std::string pair_of(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

class SessionCookieTest : public ::testing::Test {
 protected:
  // The cookie pair of a session that has just logged in.
  std::string log_in() {
    Session session;
    session.set_authed();
    return pair_of(sessions.set_cookie(session));
  }

  testing::FakeClock clock;
  SessionKey key = draw_session_key();
  // Must stay below the clock and the key: members are initialised in declaration order, and this
  // one is built from both.
  SessionCookies sessions{key, clock};
};

TEST_F(SessionCookieTest, SignedSessionReadsBackUnderTheSameKeyOnly) {
  SessionKey other = draw_session_key();
  ASSERT_NE(key, other);
  std::string pair = log_in();
  // Neighbouring cookies on both sides check that the session pair is found within a full Cookie
  // header.
  Session read = sessions.read("a=b; " + pair + "; c=d");
  EXPECT_TRUE(read.authed()) << pair;
  EXPECT_FALSE(read.changed());
  EXPECT_EQ(read.id().size(), 22u);
  EXPECT_EQ(read.issued(), std::chrono::duration_cast<std::chrono::seconds>(clock.now()).count());
  EXPECT_FALSE(SessionCookies(other, clock).read(pair).authed());
}

TEST_F(SessionCookieTest, ForgedOrDamagedValuesGiveTheEmptySession) {
  std::string good = sign_session_value(key, "authed=1");
  size_t dot = good.find('.');
  std::string forged_entries = base64url_encode("authed=1") + "." + base64url_encode(std::string(32, '\0'));
  // In order: empty, signature missing, signature one character short, entries altered, signature
  // too long, readable entries under a made-up signature, separator alone, and characters outside
  // base64url.
  for (const std::string& value :
       {std::string(""), good.substr(0, dot), good.substr(0, good.size() - 1), "x" + good, good + "A",
        forged_entries, std::string("."), std::string("%%%.%%%")}) {
    EXPECT_FALSE(verify_session_value(key, value)) << value;
    EXPECT_FALSE(sessions.read(std::string(kSessionCookieName) + "=" + value).authed()) << value;
  }
  EXPECT_EQ(verify_session_value(key, good), "authed=1");
}

TEST_F(SessionCookieTest, OnlyWellFormedSignedEntriesLogIn) {
  std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
  std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.now()).count());
  // Control case: this id and time are accepted, so each refusal below comes from the one thing
  // changed in its entries.
  ASSERT_TRUE(sessions
                  .read(std::string(kSessionCookieName) + "=" +
                        sign_session_value(key, "authed=1&sid=" + id + "&iat=" + now))
                  .authed());
  // All of these carry a valid signature, so the entries themselves must be refused. The last time
  // has twenty digits and overflows 64 bits.
  for (const std::string& entries :
       {std::string("authed=1"), "authed=1&sid=" + id,
        "authed=1&sid=" + id + "&iat=", "authed=1&sid=AAAA&iat=" + now, "authed=1&sid=" + id + "!&iat=" + now,
        "authed=1&sid=AAAAAAAAAAAAAAAAAAAAA*&iat=" + now, "authed=1&sid=" + id + "&iat=-1",
        "authed=1&sid=" + id + "&iat=+" + now, "authed=1&sid=" + id + "&iat=" + now + "x",
        "authed=0&sid=" + id + "&iat=" + now, "authed=1&sid=" + id + "&iat=99999999999999999999"}) {
    std::string cookie = std::string(kSessionCookieName) + "=" + sign_session_value(key, entries);
    EXPECT_FALSE(sessions.read(cookie).authed()) << entries;
  }
}

TEST_F(SessionCookieTest, SessionsEndThirtyDaysAfterTheirLogin) {
  std::string pair = log_in();
  // The limit is inclusive: an age equal to the lifetime still passes, and one second more fails.
  clock.advance(kSessionLifetime);
  EXPECT_TRUE(sessions.read(pair).authed()) << "thirty days old";
  clock.advance(1s);
  EXPECT_FALSE(sessions.read(pair).authed()) << "older than thirty days";
  EXPECT_TRUE(sessions.read(log_in()).authed()) << "a new login starts a new lifetime";
}

TEST_F(SessionCookieTest, LogoutRevokesTheSessionAndEveryCopyOfItsCookie) {
  std::string pair = log_in();
  std::string other = log_in();
  Session session = sessions.read(pair);
  ASSERT_TRUE(session.authed());
  sessions.revoke(session);
  EXPECT_FALSE(sessions.read(pair).authed());
  EXPECT_TRUE(sessions.read(other).authed()) << "other sessions go on";
  sessions.revoke(Session{});  // nothing to revoke
  EXPECT_TRUE(sessions.read(other).authed());
}

TEST_F(SessionCookieTest, LoggingInAgainIssuesANewSession) {
  Session session = sessions.read(log_in());
  session.set_authed();
  Session again = sessions.read(pair_of(sessions.set_cookie(session)));
  EXPECT_TRUE(again.authed());
  EXPECT_NE(again.id(), session.id());
  // An unchanged session keeps its id and issue time when written back.
  Session kept = sessions.read(pair_of(sessions.set_cookie(again)));
  EXPECT_EQ(kept.id(), again.id());
  EXPECT_EQ(kept.issued(), again.issued());
}

TEST_F(SessionCookieTest, BeyondTheRevocationBoundNoRevokedSessionComesBack) {
  std::string early = log_in();
  // Puts the early login in an earlier second than every revoked one, as issue times count whole
  // seconds.
  clock.advance(1s);
  std::vector<std::string> revoked;
  // The <= makes one revocation more than the bound.
  for (size_t i = 0; i <= kMaxRevokedSessions; ++i) {
    revoked.push_back(log_in());
    sessions.revoke(sessions.read(revoked.back()));
    if (i % 100 == 0) clock.advance(1s);
  }
  clock.advance(1s);
  std::string late = log_in();
  for (size_t i = 0; i < revoked.size(); i += 97) EXPECT_FALSE(sessions.read(revoked[i]).authed()) << i;
  EXPECT_FALSE(sessions.read(revoked.front()).authed());
  // This session was never revoked; it is given up so that a forgotten revocation cannot become
  // valid again.
  EXPECT_FALSE(sessions.read(early).authed()) << "issued before the oldest forgotten revocation";
  EXPECT_TRUE(sessions.read(late).authed());
}

TEST_F(SessionCookieTest, EmptySessionClearsTheCookie) {
  std::string set_cookie = sessions.set_cookie(Session{});
  EXPECT_NE(set_cookie.find("Max-Age=0"), std::string::npos) << set_cookie;
  for (const char* attribute : {"HttpOnly", "SameSite=Lax", "Path=/"})
    EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute;
  EXPECT_EQ(sessions.set_cookie(sessions.read(log_in())).find("Max-Age"), std::string::npos)
      << "a session cookie: it ends with the browser, or after thirty days";
}

}  // namespace
}  // namespace ql::web
