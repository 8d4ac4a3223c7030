/*
 * Drives the login and logout handlers directly, with no socket, to check how the password check,
 * the login throttle and the session cookies work together. Each attempt goes through log_in,
 * which builds a form request, runs api_login against the shared ServiceView and reduces the
 * response to an Answer. The throttle and the cookies read one FakeClock, so a lockout ends only
 * when a test advances that clock. Sessions live in the caller's Session object until
 * SessionCookies turns one into a cookie string and reads it back.
 */
#include "web/api_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/app_config.h"
#include "empty_source.h"
#include "fake_clock.h"
#include "web/api_info.h"
#include "web/login_throttle.h"
#include "web/session_cookie.h"

namespace ql::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Neither value may contain '&', '+' or '%', because log_in puts it into the form body without
// encoding it.
constexpr const char* kPassword = "s3cret-Pass";
constexpr const char* kGuess = "guess-7F3A";

// retry_after is empty when the response has no Retry-After header, which is how a test tells an
// ordinary wrong password from a lockout.
struct Answer {
  http::status status;
  std::string retry_after;
  json envelope;
};

class ApiSessionTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the tests rely on the handlers seeing config as it is at
  // the time of the call, not as it was when state was constructed.
  void SetUp() override {
    config.access_password = kPassword;
    config.auth_enabled = true;
  }

  Answer log_in(const std::string& password, const std::string& address, Session& session) {
    Request request{http::verb::post, "/api/login", 11};
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = "password=" + password;
    RequestContext ctx{request, state, session, "/api/login", {}, {}, address};
    // std::get throws if the handler answers with another kind of response, so that too fails the
    // test.
    auto res = std::get<StringResponse>(api_login(ctx));
    return {res.result(), std::string(res[http::field::retry_after]), json::parse(res.body())};
  }
  Answer log_in(const std::string& password, const std::string& address) {
    Session session;
    return log_in(password, address, session);
  }

  AppConfig config;
  // Members are initialised in the order they are declared: the clock must precede sessions and
  // throttle, and state comes last because it is built from the others.
  testing::FakeClock clock;
  SessionCookies sessions{draw_session_key(), clock};
  LoginThrottle throttle{clock};
  testing::EmptySource index;
  std::string resource_dir;
  ConfigEnvelopes envelopes{config};
  ServiceView state{config, index, resource_dir, sessions, throttle, envelopes};
};

TEST_F(ApiSessionTest, GuessingFromOneAddressIsThrottledAndLoggedWithoutThePassword) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kFailuresBeforeLockout; ++i) {
    Answer answer = log_in(kGuess, "192.0.2.7");
    EXPECT_EQ(answer.status, http::status::ok) << i;
    EXPECT_EQ(answer.envelope, json::parse(R"({"code":401,"data":{},"message":"密码错误"})")) << i;
    EXPECT_EQ(answer.retry_after, "") << i;
  }
  // The password is correct this time and is still refused: a locked address gets 429 whatever it
  // sends.
  Answer refused = log_in(kPassword, "192.0.2.7");
  EXPECT_EQ(refused.status, http::status::too_many_requests);
  EXPECT_EQ(refused.retry_after, "30");
  EXPECT_EQ(refused.envelope["code"], 429);
  EXPECT_EQ(refused.envelope["data"], json::object());
  EXPECT_EQ(refused.envelope["message"], "密码错误次数过多，请 30 秒后再试");

  EXPECT_EQ(log_in(kPassword, "192.0.2.8").envelope["code"], 200) << "another address logs in at once";
  // Advancing by exactly the lockout is enough; the address is admitted again at the very moment
  // it ends.
  clock.advance(kFirstLockout);
  EXPECT_EQ(log_in(kPassword, "192.0.2.7").envelope["code"], 200) << "after the lockout";

  std::string log = ::testing::internal::GetCapturedStderr();
  size_t failures = 0;
  for (size_t at = 0; (at = log.find("密码错误，来源地址 192.0.2.7\n", at)) != std::string::npos; ++at)
    ++failures;
  EXPECT_EQ(failures, static_cast<size_t>(kFailuresBeforeLockout)) << log;
  EXPECT_NE(log.find("登录尝试过多，来源地址 192.0.2.7，30 秒内不再受理"), std::string::npos) << log;
  EXPECT_EQ(log.find(kGuess), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

TEST_F(ApiSessionTest, WithoutAPasswordNothingIsThrottled) {
  config.access_password.clear();
  config.auth_enabled = false;
  for (int i = 0; i < 2 * kFailuresBeforeLockout; ++i)
    EXPECT_EQ(log_in(kGuess, "192.0.2.7").envelope["code"], 200);
  // Twenty attempts leave no entry at all, so the throttle is not even consulted for counting when
  // authentication is off.
  EXPECT_EQ(throttle.tracked_addresses(), 0u);
}

TEST_F(ApiSessionTest, LogoutEndsTheSessionForEveryCopyOfTheCookie) {
  Session browser;
  ASSERT_EQ(log_in(kPassword, "192.0.2.7", browser).envelope["code"], 200);
  std::string cookie = sessions.set_cookie(browser);
  // Cuts the attributes off the Set-Cookie value and keeps the name=value pair, which is what a
  // browser sends back.
  cookie = cookie.substr(0, cookie.find(';'));
  Session copy = sessions.read(cookie);
  ASSERT_TRUE(copy.authed());

  // A second Session read from the same cookie. Logging it out must reach past this object, since
  // the last check reads the cookie string afresh.
  Session logging_out = sessions.read(cookie);
  Request request{http::verb::get, "/api/logout", 11};
  RequestContext ctx{request, state, logging_out, "/api/logout", {}, {}, "192.0.2.7"};
  auto res = std::get<StringResponse>(api_logout(ctx));
  EXPECT_EQ(json::parse(res.body())["message"], "登出成功");
  EXPECT_FALSE(logging_out.authed());
  EXPECT_FALSE(sessions.read(cookie).authed()) << "the copied cookie no longer opens the library";
}

}  // namespace
}  // namespace ql::web
