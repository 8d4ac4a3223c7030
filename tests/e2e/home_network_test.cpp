// What a service left running on a home network refuses: requests naming a host
// that is not this machine (DNS rebinding), bodies its routes do not take; and the
// notice that an open library gives at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// The short host name, cut at the first dot: "box.lan" gives "box", and a name without a dot stays
// whole.
std::string machine_name() {
  // Zero-filled, with the last byte withheld from gethostname, so the text is terminated even when
  // the name is cut to fit.
  char buffer[HOST_NAME_MAX + 1] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  std::string name(buffer);
  return name.substr(0, name.find('.'));
}

// Runs the tests against one server that allows two extra names. Reports and sessions build up
// over the suite, so a test that counts reports needs a host name no other test uses.
class HomeNetwork : public OneFileLibrarySuite {
 protected:
  // The list mixes a space after the comma, capitals and a port on purpose; the tests expect
  // "photos.example" to match the second entry without any of them.
  static void SetUpTestSuite() { start_server({"ALLOWED_HOSTS=nas.lan, Photos.Example:8443"}); }
  static void TearDownTestSuite() { stop_server(); }

  // Each call makes a new client, so no cookie from an earlier answer is sent along.
  HttpResponse get_as(const std::string& host, const std::string& target = "/api/config") {
    return client().get(target, {{"Host", host}});
  }
  std::string port() const { return std::to_string(server_->port()); }
};

TEST_F(HomeNetwork, EveryFormOfThisMachinesNameIsAnswered) {
  const std::string p = ":" + port();
  for (const std::string& host : std::vector<std::string>{
           "127.0.0.1" + p, "127.0.0.1", "192.168.1.20" + p, "[::1]" + p, "[::1]", "[fe80::1]" + p,
           "localhost" + p, "LocalHost", "photos.localhost" + p, "nas.lan", "NAS.lan" + p, "photos.example",
           "nas.lan.", machine_name() + p, machine_name() + ".local" + p}) {
    auto res = get_as(host);
    EXPECT_EQ(res.status, 200) << host;
    EXPECT_EQ(res.json()["code"], 200) << host;
  }
}

TEST_F(HomeNetwork, AForeignHostIsRefusedWithItsNameAndHowToAllowIt) {
  const std::string p = ":" + port();
  // Several cases only look like an allowed name: "nas.lan.attacker.example" begins with one and
  // "nas" is the start of one, so matching by prefix would fail here. The last three are
  // malformed: IPv6 without brackets, an unclosed bracket and a port that is not a number.
  for (const std::string& host : std::vector<std::string>{
           "rebind.attacker.example" + p, "127.0.0.1.attacker.example", "localhost.attacker.example" + p,
           "nas.lan.attacker.example", "nas", "::1", "[::1" + p, "nas.lan:http"}) {
    for (std::string target : {"/api/search?q=tom", "/api/stats", "/image/0/cats/tom.jpg", "/"}) {
      auto res = get_as(host, target);
      EXPECT_EQ(res.status, 403) << host << " " << target;
      EXPECT_NE(res.body.find("ALLOWED_HOSTS"), std::string::npos)
          << host << " " << target << ": " << res.body;
      // The refusal must give away neither the library's file name nor the text of the query.
      EXPECT_EQ(res.body.find("tom"), std::string::npos) << host << " " << target;
      // API routes refuse in the JSON form their callers parse, while images and pages get HTML.
      if (target.starts_with("/api/")) {
        EXPECT_EQ(res.json()["code"], 403) << host << " " << res.body;
        EXPECT_EQ(res.json()["data"], nlohmann::json::object()) << host;
      } else {
        // rfind with position 0 is a prefix test, so a charset after the type is accepted.
        EXPECT_EQ(res.header("content-type").rfind("text/html", 0), 0u) << host;
      }
    }
  }
  // The name is sent in capitals and expected back in lower case, which shows that the message
  // holds the normalised name.
  auto res = get_as("Rebind.Attacker.Example" + p);
  EXPECT_NE(res.json()["message"].get<std::string>().find("rebind.attacker.example"), std::string::npos)
      << res.body;
}

TEST_F(HomeNetwork, EachRefusedNameIsReportedOnceOnStandardError) {
  // Four requests, with and without a port and in both cases, must count as one name and give one
  // report.
  for (int i = 0; i < 3; ++i) get_as("once.attacker.example:" + port());
  get_as("ONCE.attacker.example");
  // A refusal is reported before it is answered, so once the report of a later name has
  // come through the output pipe, every report of the earlier requests has too.
  get_as("marker.attacker.example");
  ASSERT_TRUE(server_->wait_for_output("拒绝主机名 marker.attacker.example ", kRequestTimeout))
      << server_->output();
  std::string output = server_->output();
  size_t first = output.find("拒绝主机名 once.attacker.example ");
  ASSERT_NE(first, std::string::npos) << output;
  // The search resumes one character after the first hit, so any second report would be found.
  EXPECT_EQ(output.find("拒绝主机名 once.attacker.example ", first + 1), std::string::npos) << output;
}

TEST_F(HomeNetwork, AMissingHostIsAnsweredForHttp10OnlyAndTwoHostsAreRefused) {
  struct Case {
    std::string request;
    int status;
  };
  // These go out as raw bytes because HttpClient always adds a Host and its header map cannot hold
  // the same name twice.
  for (const Case& c : std::vector<Case>{
           {"GET /api/config HTTP/1.0\r\n\r\n", 200},
           {"GET /api/config HTTP/1.1\r\n\r\n", 400},
           {"GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
       }) {
    EXPECT_EQ(raw_exchange(server_->port(), c.request).status, c.status) << c.request;
  }
}

// Each refusal comes before the body is read (none is sent here), and the
// connection is closed after it.
TEST_F(HomeNetwork, BodiesBeyondWhatTheRouteTakesAreRefusedAndTheConnectionClosed) {
  // Ends after the Host line without the closing blank line, so each case can add headers before
  // finishing the head.
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    std::string request;
    int status;
  };
  // Even one announced byte is too many for a GET. The evil.example case has both faults and
  // expects 403, so the host is checked before the body.
  for (const Case& c : std::vector<Case>{
           {"GET /api/config" + head + "Content-Length: 1048576\r\n\r\n", 413},
           {"GET /api/config" + head + "Content-Length: 1\r\n\r\n", 413},
           {"GET /" + head + "Transfer-Encoding: chunked\r\n\r\n", 413},
           {"HEAD /api/config" + head + "Content-Length: 10\r\n\r\n", 413},
           {"GET /api/config HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 10\r\n\r\n", 403},
           {"POST /api/login" + head +
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 5000\r\n\r\n",
            413},
       }) {
    RawConnection connection(server_->port());
    connection.send(c.request);
    // A HEAD reply has to be read without its body, or the reader would wait for bytes that never
    // come.
    EXPECT_EQ(connection.read_response(kRequestTimeout, c.request.starts_with("HEAD")).status, c.status)
        << c.request;
    // A second, valid request on the same connection must get no response, which shows as status
    // 0.
    connection.send("GET /api/config" + head + "\r\n");
    EXPECT_EQ(connection.read_response(kRequestTimeout).status, 0) << "closed after " << c.request;
  }
}

TEST_F(HomeNetwork, TheLoginFormIsReadUpToItsLimit) {
  // The form is 9 + 4000 = 4009 bytes, below the 5000 refused in the test above, so the limit is
  // pinned between the two.
  std::string form = "password=" + std::string(4000, 'x');
  auto res = client().post("/api/login", form, "application/x-www-form-urlencoded");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.json()["code"], 200) << res.body;  // no password set: any password logs in
  // This client is new and sends no cookie, so the route is open without a login.
  EXPECT_EQ(client().get("/api/config").status, 200);
}

TEST(HomeNetworkNotices, AnOpenLibrarySaysSoOnceAndAProtectedOneDoesNot) {
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  TempDir library;
  for (const Case& c :
       std::vector<Case>{{{"SCAN_DIRS=" + library.path()}, true},
                         {{"SCAN_DIRS=" + library.path(), "ACCESS_PASSWORD=secret"}, false}}) {
    // Each case gets its own server, stopped at the end of the pass before the next one starts on
    // the same library.
    auto server = Server::start(c.args);
    // The output is read as soon as start returns, so the check relies on the notice being printed
    // no later than the server begins to answer.
    std::string output = server->output();
    size_t notice = output.find("未设置访问密码");
    EXPECT_EQ(notice != std::string::npos, c.warned) << output;
    if (c.warned) {
      EXPECT_NE(output.find("ACCESS_PASSWORD"), std::string::npos) << output;
      EXPECT_EQ(output.find("未设置访问密码", notice + 1), std::string::npos) << output;
    }
  }
}

TEST(HomeNetworkStar, AStarAllowsEveryName) {
  TempDir library;
  auto server = Server::start({"SCAN_DIRS=" + library.path(), "ALLOWED_HOSTS=*"});
  HttpClient client(server->port());
  // The second name carries port 80 rather than the server's own, so the star has to cover any
  // port too.
  for (const char* host : {"proxy.example", "anything.at.all:80"})
    EXPECT_EQ(client.get("/api/config", {{"Host", host}}).status, 200) << host;
}

}  // namespace
}  // namespace ql::e2e
