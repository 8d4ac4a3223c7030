// The HTTP layer: envelope and status rules, routing, HEAD, static files,
// request limits and idle connections.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Sends requests to one server that the whole suite shares, so a test must leave it able to serve
// the next one. Ordinary requests go through client(). Where the exact bytes, a half-sent request
// or the life of a connection matter, the tests write to the socket through RawConnection or
// raw_exchange. Two results are told apart throughout: the HTTP status, and the "code" member
// inside the JSON body.
class WebFrame : public OneFileLibrarySuite {
 protected:
  static void SetUpTestSuite() { start_server(); }
  static void TearDownTestSuite() { stop_server(); }
};

TEST_F(WebFrame, EnvelopeHasExactlyThreeMembersAndHttp200) {
  auto res = client().get("/api/config");
  ASSERT_EQ(res.status, 200);
  // Only the beginning is compared, so a parameter such as a charset may follow the media type.
  EXPECT_EQ(res.header("content-type").rfind("application/json", 0), 0u) << res.header("content-type");
  auto body = res.json();
  ASSERT_TRUE(body.is_object()) << res.body;
  // The size has to be checked before the lookups below: operator[] on a non-const JSON object
  // inserts a missing key as null and would make the object grow.
  EXPECT_EQ(body.size(), 3u) << res.body;
  EXPECT_EQ(body["code"], 200);
  EXPECT_TRUE(body["data"].is_object());
  EXPECT_EQ(body["message"], "获取配置成功");
}

TEST_F(WebFrame, RefusalsTravelInTheEnvelopeWithHttp200) {
  // Authentication is off here: any password logs in; logout always succeeds.
  auto res = client().get("/api/logout");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json()["code"], 200);
  EXPECT_EQ(res.json()["message"], "登出成功");
  // An empty object is not equal to null in nlohmann::json, so "data" must be present as {} even
  // when there is nothing to return.
  EXPECT_EQ(res.json()["data"], nlohmann::json::object());
}

TEST_F(WebFrame, UnknownPathsAnswer404) {
  // Several image and thumb targets test how strictly the directory index is read. A lenient
  // parser such as strtol in base 10 would take 1 from "1.0" and 0 from both "+0" and "0x1", and
  // would then go on to look for the file.
  for (const char* target :
       {"/nope", "/api", "/api/config/", "/image/abc/cats/tom.jpg", "/image/-1/cats/tom.jpg",
        "/image/1.0/cats/tom.jpg", "/thumb/+0/cats/tom.jpg", "/thumb/0x1/cats/tom.jpg", "/image/0",
        "/image/0/", "/static/", "/static", "/api/search/x"}) {
    EXPECT_EQ(client().get(target).status, 404) << target;
  }
}

TEST_F(WebFrame, KnownPathsUnderAnotherMethodAnswer405) {
  struct Case {
    const char* method;
    const char* target;
  };
  // Each of these paths exists under some other method, for example POST for /api/login and GET
  // for /api/config. The answer must therefore differ from the 404 of an unknown path.
  for (const Case& c : std::vector<Case>{{"GET", "/api/login"},
                                         {"GET", "/login"},
                                         {"POST", "/api/logout"},
                                         {"POST", "/logout"},
                                         {"POST", "/api/config"},
                                         {"POST", "/api/stats"},
                                         {"DELETE", "/"},
                                         {"POST", "/static/style.css"},
                                         {"PUT", "/image/0/cats/tom.jpg"}}) {
    EXPECT_EQ(client().request(c.method, c.target, "", {}).status, 405) << c.method << " " << c.target;
  }
}

TEST_F(WebFrame, HeadAnswersTheHeaderOnlyAndKeepsTheConnectionUsable) {
  for (const char* target : {"/api/config", "/static/style.css", "/"}) {
    // Each target gets a new connection, so bytes left over from one cannot disturb the check of
    // the next.
    RawConnection connection(server_->port());
    connection.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The last argument marks the answer as one to a HEAD request: its content-length gives the
    // size a GET would return, and waiting for that many bytes would only time out.
    auto head = connection.read_response(kRequestTimeout, true);
    EXPECT_EQ(head.status, 200) << target;
    EXPECT_NE(head.header("content-length"), "0") << target;
    // The next answer on the same connection must start right away: no body was sent.
    connection.send("GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto next = connection.read_response(kRequestTimeout);
    EXPECT_EQ(next.status, 200) << target;
    // Stray body bytes from the HEAD answer would be read as the start of this one and spoil its
    // status line or its JSON.
    EXPECT_EQ(next.json()["code"], 200) << target << ": " << next.body;
  }
}

TEST_F(WebFrame, StaticFilesCarryTheContentTypeOfTheirExtension) {
  struct Case {
    const char* target;
    const char* type;
  };
  for (const Case& c : std::vector<Case>{{"/static/style.css", "text/css"},
                                         {"/static/app.js", "text/javascript"},
                                         {"/static/default.png", "image/png"}}) {
    auto res = client().get(c.target);
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_EQ(res.header("content-type").rfind(c.type, 0), 0u)
        << c.target << ": " << res.header("content-type");
    EXPECT_FALSE(res.body.empty()) << c.target;
  }
}

TEST_F(WebFrame, StaticPathsOutsideTheStaticDirectoryAnswer404) {
  // config.ini sits one level above static/ in the resource directory.
  for (const char* target :
       {"/static/../config.ini", "/static/%2e%2e/config.ini", "/static/%2E%2E/config.ini",
        "/static/..%2fconfig.ini", "/static/%2e%2e%2fconfig.ini", "/static/x/../../config.ini",
        "/static//etc/passwd", "/static/%2Fetc%2Fpasswd", "/static/..%5cconfig.ini", "/static/%00",
        "/static/style.css%00.png", "/static/../../bin/quartzLens", "/static/.", "/static/missing.css"}) {
    // The target goes out as raw bytes, so no client code can resolve the dot segments or
    // re-encode the escapes before the server sees them.
    auto res =
        raw_exchange(server_->port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Both answers are accepted, since a server may reject a target as malformed before it looks
    // for a file.
    EXPECT_TRUE(res.status == 404 || res.status == 400) << target << " answered " << res.status;
    // The body is checked apart from the status, because an error answer could still carry file
    // contents.
    EXPECT_EQ(res.body.find("PROJECT_NAME"), std::string::npos) << target;
  }
}

TEST_F(WebFrame, OversizedHeaderIsRefused) {
  std::string request =
      "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  // The filler alone is 64 * 1024 = 65536 bytes, all in one header field.
  auto res = raw_exchange(server_->port(), request);
  EXPECT_TRUE(res.status == 431 || res.status == 400) << res.status;
  EXPECT_EQ(client().get("/api/config").status, 200) << "the server keeps serving";
}

TEST_F(WebFrame, OversizedBodyIsRefusedWith413) {
  RawConnection connection(server_->port());
  // Announces 104857600 bytes (100 MiB) but sends only the 9 of "password=". The server has to
  // refuse on the announced length, because the rest of the body never comes.
  connection.send(
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 104857600\r\n\r\npassword=");
  EXPECT_EQ(connection.read_response(kRequestTimeout).status, 413);
}

TEST_F(WebFrame, MalformedRequestLineIsRefused) {
  auto res = raw_exchange(server_->port(), "GARBAGE\r\n\r\n");
  EXPECT_EQ(res.status, 400);
}

TEST_F(WebFrame, KeepAliveConnectionServesSeveralRequests) {
  RawConnection connection(server_->port());
  for (int i = 0; i < 3; ++i) {
    // HTTP/1.1 keeps a connection open unless one side says otherwise, so no header asks for it.
    // Each answer is read in full before the next request is sent.
    connection.send("GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto res = connection.read_response(kRequestTimeout);
    EXPECT_EQ(res.status, 200) << "request " << i;
  }
}

TEST_F(WebFrame, IdleConnectionsNeverDelayANewRequest) {
  // A browser's six keep-alive connections, each after one request...
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 6; ++i) {
    auto connection = std::make_unique<RawConnection>(server_->port());
    connection->send("GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(connection->read_response(kRequestTimeout).status, 200) << "browser connection " << i;
    // Moving the connection into the vector keeps it alive beyond this round of the loop.
    open.push_back(std::move(connection));
  }
  // ...plus a hundred connections that never send anything, and a few half-sent requests.
  for (int i = 0; i < 100; ++i) {
    auto connection = std::make_unique<RawConnection>(server_->port());
    ASSERT_TRUE(connection->connected()) << "idle connection " << i;
    // Sent for i = 0, 10, ... 90, so ten connections stop in the middle of a header name and the
    // other ninety stay silent.
    if (i % 10 == 0) connection->send("GET /api/config HTTP/1.1\r\nHo");
    open.push_back(std::move(connection));
  }
  // At this point 6 + 100 = 106 connections are held open. A server that tied up one worker from a
  // small pool for each of them would leave this request waiting.
  auto res = client().get("/api/config");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.json()["code"], 200);
}

TEST_F(WebFrame, RequestHandlersPrintNothing) {
  // The start-up lines are already in the output, so the test compares line counts instead of
  // expecting no output at all.
  size_t before = server_->output_lines().size();
  client().get("/api/config");
  client().get("/nope");
  client().post("/api/login", "password=x", "application/x-www-form-urlencoded");
  EXPECT_EQ(server_->output_lines().size(), before) << server_->output();
}

}  // namespace
}  // namespace ql::e2e
