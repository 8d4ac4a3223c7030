// Sessions, the access guard, login and logout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Plays a browser against a live server process to check who gets past the password guard and what
// login and logout do to a session. One fixture starts the server with ACCESS_PASSWORD and the
// other without it, and the tests of a suite share that one process with its state and its printed
// output. A typical test logs in, lets the client's cookie jar carry the session, then probes a
// guarded route or the authed flag in /api/config. The guard refuses with HTTP 200 and a code in
// the JSON body, so the tests read the body as well as the status.
constexpr const char* kPassword = "s3cret Pass";
constexpr const char* kForm = "application/x-www-form-urlencoded";

// AuthOff expects status 200 from each entry, so an image path added here must also exist in the
// fixtures' library.
const std::vector<std::string> kGuardedTargets = {"/api/search", "/image/0/cats/tom.jpg",
                                                  "/thumb/0/cats/tom.jpg", "/api/stats", "/stats"};

// The HTTP status alone cannot tell a refusal from a success, as both are 200. The data field must
// be an empty object; null or a missing field does not match.
bool is_unauthorized(const HttpResponse& res) {
  // A mutable copy: operator[] on a non-const JSON object yields null for a missing key, which
  // compares unequal instead of failing.
  auto body = res.json();
  return res.status == 200 && body["code"] == 401 && body["message"] == "未授权访问" &&
         body["data"] == nlohmann::json::object();
}

// Encoding matters because kPassword contains a space, which may not stand raw in a form body.
std::string login_form(const std::string& password) { return "password=" + url_encode(password); }

// Tests here must not rely on a fresh server: wrong logins count against the sender's address, and
// ten in a row get it refused for a while.
class AuthOn : public OneFileLibrarySuite {
 protected:
  static void SetUpTestSuite() { start_server({std::string("ACCESS_PASSWORD=") + kPassword}); }
  static void TearDownTestSuite() { stop_server(); }
  // Returns a client whose cookie jar holds an open session. EXPECT is used because ASSERT cannot
  // appear in a function that returns a value; after a failed login the test goes on with a client
  // that is not logged in.
  HttpClient logged_in() {
    HttpClient browser = client();
    EXPECT_EQ(browser.post("/api/login", login_form(kPassword), kForm).json()["code"], 200);
    return browser;
  }
};

TEST_F(AuthOn, GuardedRoutesRefuseWithoutLogin) {
  for (const std::string& target : kGuardedTargets) {
    auto res = client().get(target);
    EXPECT_TRUE(is_unauthorized(res)) << target << ": " << res.status << " " << res.body;
  }
}

TEST_F(AuthOn, OpenRoutesAnswerWithoutLogin) {
  // Logout is in this list because it must answer 200 even when there is no session to close.
  for (const char* target : {"/", "/search", "/static/style.css", "/api/config", "/api/logout"})
    EXPECT_EQ(client().get(target).status, 200) << target;
  // auth_enabled describes the server and authed this client's session, so the two differ before
  // login.
  auto config = client().get("/api/config").json();
  EXPECT_EQ(config["data"]["auth_enabled"], true);
  EXPECT_EQ(config["data"]["authed"], false);
}

// The comparison is exact, with no trimming and no case folding, and the password counts only as a
// form field in the body. Every row must get the same answer, whatever the reason for the refusal.
TEST_F(AuthOn, WrongPasswordsAreRefused) {
  struct Case {
    std::string name, body, content_type, target;
  };
  std::string boundary = "XyZ";
  // The "first value counts" row sends password=nope before the right one and must fail; "first of
  // two" in the next test is its mirror image. The "query string" row puts the right password in
  // the URL and leaves the body empty.
  std::vector<Case> cases = {
      {"wrong", login_form("nope"), kForm, "/api/login"},
      {"leading blank", login_form(std::string(" ") + kPassword), kForm, "/api/login"},
      {"trailing blank", login_form(std::string(kPassword) + " "), kForm, "/api/login"},
      {"other case", login_form("S3CRET PASS"), kForm, "/api/login"},
      {"missing", "", kForm, "/api/login"},
      {"first value counts", login_form("nope") + "&" + login_form(kPassword), kForm, "/api/login"},
      {"json body", std::string("{\"password\":\"") + kPassword + "\"}", "application/json", "/api/login"},
      {"query string", "", kForm, "/api/login?password=" + url_encode(kPassword)},
      {"plain text", login_form(kPassword), "text/plain", "/api/login"},
  };
  for (const Case& c : cases) {
    HttpClient browser = client();
    auto res = browser.post(c.target, c.body, c.content_type);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.json()["code"], 401) << c.name << ": " << res.body;
    EXPECT_EQ(res.json()["message"], "密码错误") << c.name;
    EXPECT_EQ(res.json()["data"], nlohmann::json::object()) << c.name;
    // Uses the same browser, so a cookie handed out along with the refusal would be caught if it
    // opened the guard.
    EXPECT_TRUE(is_unauthorized(browser.get("/api/stats"))) << c.name;
  }
}

TEST_F(AuthOn, RightPasswordLogsInFromEitherFormEncoding) {
  // The password is the second part, so it must be found by name, not by position. The line break
  // before the closing boundary belongs to the delimiter; counted as part of the value, it would
  // make the comparison fail.
  std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" +
      std::string(kPassword) + "\r\n--XyZ--\r\n";
  struct Case {
    std::string name, body, content_type;
  };
  // In a urlencoded body a plus stands for a space, so s3cret+Pass decodes to kPassword.
  for (const Case& c : std::vector<Case>{{"urlencoded", login_form(kPassword), kForm},
                                         {"urlencoded with plus", "password=s3cret+Pass", kForm},
                                         {"first of two", login_form(kPassword) + "&password=nope", kForm},
                                         {"multipart", multipart, "multipart/form-data; boundary=XyZ"}}) {
    HttpClient browser = client();
    auto res = browser.post("/api/login", c.body, c.content_type);
    EXPECT_EQ(res.json()["code"], 200) << c.name << ": " << res.body;
    EXPECT_EQ(res.json()["message"], "登录成功") << c.name;
    std::string cookie = res.header("set-cookie");
    for (const char* attribute : {"HttpOnly", "SameSite=Lax", "Path=/"})
      EXPECT_NE(cookie.find(attribute), std::string::npos) << c.name << ": " << cookie;
    // Shows that the cookie just received is accepted when the client sends it back.
    EXPECT_EQ(browser.get("/api/config").json()["data"]["authed"], true) << c.name;
  }
}

TEST_F(AuthOn, LoggedInBrowserPassesTheGuard) {
  HttpClient browser = logged_in();
  for (const std::string& target : kGuardedTargets)
    EXPECT_FALSE(is_unauthorized(browser.get(target))) << target;
  // The loop above proves only that the refusal is absent, so one route is also checked for a
  // positive code.
  EXPECT_EQ(browser.get("/api/stats").json()["code"], 200);
}

// A failed attempt must neither clear nor replace the session that the browser already has.
TEST_F(AuthOn, WrongPasswordLeavesALoggedInBrowserLoggedIn) {
  HttpClient browser = logged_in();
  EXPECT_EQ(browser.post("/api/login", login_form("nope"), kForm).json()["code"], 401);
  EXPECT_EQ(browser.get("/api/stats").json()["code"], 200);
}

TEST_F(AuthOn, LogoutClosesTheSession) {
  for (const char* target : {"/api/logout", "/logout"}) {
    // Needs a new login per target, since the first logout has ended the earlier session.
    HttpClient browser = logged_in();
    auto res = browser.get(target);
    EXPECT_EQ(res.json()["code"], 200) << target;
    EXPECT_EQ(res.json()["message"], "登出成功") << target;
    for (const std::string& guarded : kGuardedTargets)
      EXPECT_TRUE(is_unauthorized(browser.get(guarded))) << target << " then " << guarded;
  }
}

// Logout must end the session on the server. Merely clearing the cookie in the browser that logs
// out would leave the copy working.
TEST_F(AuthOn, ACopiedCookieStopsWorkingAtLogout) {
  HttpClient browser = logged_in();
  HttpClient copy = client();
  copy.cookies() = browser.cookies();
  // Proves that the copy works before logout; otherwise the refusal below could come from a bad
  // copy.
  ASSERT_EQ(copy.get("/api/stats").json()["code"], 200);
  EXPECT_EQ(browser.get("/api/logout").json()["code"], 200);
  EXPECT_TRUE(is_unauthorized(copy.get("/api/stats")));
  EXPECT_EQ(copy.get("/api/config").json()["data"]["authed"], false);
}

// A login from a loopback address of its own, so that the server tells it apart.
HttpResponse login_from(int port, const std::string& address, const std::string& password) {
  RawConnection connection(port, address);
  std::string body = login_form(password);
  // Content-Length is taken from the encoded body, which can be longer than the password itself.
  connection.send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(kForm) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  return connection.read_response(kRequestTimeout);
}

TEST_F(AuthOn, GuessingIsThrottledPerAddressAndLoggedWithoutPasswords) {
  // An address that the other tests do not use, so the block does not hit them, and a guess
  // distinctive enough to search for in the output.
  const std::string guesser = "127.0.0.3", guess = "guess-7F3A";
  // Attempts 0 to 9 still get the ordinary wrong-password answer; the limit shows on the eleventh
  // request.
  for (int i = 0; i < 10; ++i) {
    auto res = login_from(server_->port(), guesser, guess);
    EXPECT_EQ(res.status, 200) << i;
    EXPECT_EQ(res.json()["message"], "密码错误") << i;
  }
  // Sends the right password, so the 429 can only come from the address being blocked.
  auto refused = login_from(server_->port(), guesser, kPassword);
  EXPECT_EQ(refused.status, 429);
  // 30 s from the tenth failure, rounded up: "30" unless this machine stalled for a
  // second in between (the exact figures are the throttle's unit test, on a fake clock).
  int retry_after = std::atoi(refused.header("retry-after").c_str());
  // atoi gives 0 for a missing or non-numeric header, so the lower bound of 1 catches that too.
  EXPECT_GE(retry_after, 1) << refused.header("retry-after");
  EXPECT_LE(retry_after, 30) << refused.header("retry-after");
  EXPECT_EQ(refused.header("content-type"), "application/json");
  EXPECT_EQ(refused.json()["code"], 429);
  EXPECT_EQ(logged_in().get("/api/stats").json()["code"], 200) << "127.0.0.1 logs in at once";
  // The output comes from another process, so this message is awaited first. The two checks that a
  // password is absent would pass trivially on output that had not arrived yet.
  EXPECT_TRUE(server_->wait_for_output("来源地址 " + guesser + "，30 秒内不再受理", kRequestTimeout));
  EXPECT_NE(server_->output().find("密码错误，来源地址 " + guesser), std::string::npos) << server_->output();
  EXPECT_EQ(server_->output().find(guess), std::string::npos);
  EXPECT_EQ(server_->output().find(kPassword), std::string::npos);
}

TEST_F(AuthOn, TamperedCookiesCountAsEmptySessions) {
  HttpClient browser = logged_in();
  // With exactly one cookie in the jar, begin() is sure to be the session cookie.
  ASSERT_EQ(browser.cookies().size(), 1u);
  const std::string name = browser.cookies().begin()->first;
  const std::string value = browser.cookies().begin()->second;
  // The value is a payload, a dot and a MAC; the cases below cut and alter it around this
  // position.
  size_t dot = value.find('.');
  ASSERT_NE(dot, std::string::npos) << value;
  std::string flipped_mac = value;
  // Swapping to B when the character is already A guarantees a real change; always writing A could
  // leave the cookie valid.
  flipped_mac[value.size() - 5] = flipped_mac[value.size() - 5] == 'A' ? 'B' : 'A';
  std::string flipped_last = value;
  flipped_last.back() = flipped_last.back() == 'A' ? 'B' : 'A';
  std::string flipped_payload = value;
  flipped_payload[0] = flipped_payload[0] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, value;
  };
  // substr(0, dot) loses both the dot and the MAC, while the variant with "." appended keeps the
  // dot before an empty MAC.
  for (const Case& c : std::vector<Case>{{"mac altered", flipped_mac},
                                         {"last character altered", flipped_last},
                                         {"payload altered", flipped_payload},
                                         {"mac dropped", value.substr(0, dot)},
                                         {"mac truncated", value.substr(0, value.size() - 2)},
                                         {"payload only, no dot", value.substr(0, dot) + "."},
                                         {"garbage", "!!!.???"},
                                         {"empty", ""}}) {
    HttpClient forged = client();
    // Keeps the genuine cookie name, so the server does look at the forged value.
    forged.cookies()[name] = c.value;
    EXPECT_TRUE(is_unauthorized(forged.get("/api/stats"))) << c.name << ": " << c.value;
    // An open route must still answer normally with a bad cookie, just as for a visitor who is not
    // logged in.
    EXPECT_EQ(forged.get("/api/config").json()["data"]["authed"], false) << c.name;
  }
}

TEST_F(AuthOn, CookieOfAnotherProcessIsRefused) {
  // A second instance draws its own key: its cookie must not open this one, as after a restart.
  TempDir other_library;
  // Uses the same password as the suite's server, so a refusal cannot be put down to differing
  // passwords. Declared after other_library, so it is destroyed before the directory is.
  auto other =
      Server::start({"SCAN_DIRS=" + other_library.path(), std::string("ACCESS_PASSWORD=") + kPassword});
  HttpClient foreign(other->port());
  ASSERT_EQ(foreign.post("/api/login", login_form(kPassword), kForm).json()["code"], 200);
  // The cookie must open its own server first, or its refusal by the other would prove nothing.
  ASSERT_EQ(foreign.get("/api/stats").json()["code"], 200);
  HttpClient here = client();
  here.cookies() = foreign.cookies();
  EXPECT_TRUE(is_unauthorized(here.get("/api/stats")));
}

TEST_F(AuthOn, AliasesAnswerExactlyAsTheirTwins) {
  struct Case {
    std::string name, body;
  };
  for (const Case& c : std::vector<Case>{{"wrong", login_form("nope")}, {"right", login_form(kPassword)}}) {
    // Separate clients keep the session opened through one route from affecting the answer of the
    // other.
    HttpClient a = client(), b = client();
    auto api = a.post("/api/login", c.body, kForm);
    auto alias = b.post("/login", c.body, kForm);
    EXPECT_EQ(api.status, alias.status) << c.name;
    EXPECT_EQ(api.body, alias.body) << c.name;
    EXPECT_EQ(api.header("content-type"), alias.header("content-type")) << c.name;
  }
  EXPECT_EQ(client().get("/api/stats").body, client().get("/stats").body);
  // Two sessions, so that each logout route has one of its own to close.
  HttpClient a = logged_in(), b = logged_in();
  EXPECT_EQ(a.get("/api/logout").body, b.get("/logout").body);
}

TEST_F(AuthOn, PasswordIsNeverPrintedOrSentBack) {
  HttpClient browser = logged_in();
  for (const char* target : {"/api/config", "/api/stats", "/", "/api/search"})
    EXPECT_EQ(browser.get(target).body.find(kPassword), std::string::npos) << target;
  // Covers everything the shared server has printed so far, including during earlier tests of the
  // suite.
  EXPECT_EQ(server_->output().find(kPassword), std::string::npos);
}

// Starts the server without ACCESS_PASSWORD, which leaves the guard off.
class AuthOff : public OneFileLibrarySuite {
 protected:
  static void SetUpTestSuite() { start_server(); }
  static void TearDownTestSuite() { stop_server(); }
};

TEST_F(AuthOff, GuardedRoutesAnswerWithoutCookie) {
  for (const std::string& target : kGuardedTargets) {
    auto res = HttpClient(server_->port()).get(target);
    EXPECT_FALSE(is_unauthorized(res)) << target;
    EXPECT_EQ(res.status, 200) << target << ": " << res.body;
  }
}

// The authed flag follows the session even when no password is set: false at first, true after
// login, false again after logout.
TEST_F(AuthOff, LoginWithoutBodySucceedsAndMarksTheSession) {
  HttpClient browser(server_->port());
  EXPECT_EQ(browser.get("/api/config").json()["data"]["authed"], false);
  // Sends an empty body and no extra headers, so login must not insist on a password field or a
  // form content type here.
  auto res = browser.request("POST", "/api/login", "", {});
  EXPECT_EQ(res.json()["code"], 200);
  EXPECT_EQ(res.json()["message"], "登录成功");
  EXPECT_EQ(browser.get("/api/config").json()["data"]["authed"], true);
  EXPECT_EQ(browser.get("/logout").json()["message"], "登出成功");
  EXPECT_EQ(browser.get("/api/config").json()["data"]["authed"], false);
}

}  // namespace
}  // namespace ql::e2e
