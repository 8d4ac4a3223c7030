// The fallback server's single thread: a silent client loses its turn at the
// request deadline, and the next client is answered, one request per connection.
#include "server/fallback_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/load_config.h"
#include "unit/server/loopback_client.h"
#include "unit/web/empty_source.h"
#include "web/service.h"

namespace ql::web {
namespace {

using namespace std::chrono_literals;
using server::FallbackLimits;
using server::serve_fallback_connection;
using server::testing::LoopbackClient;

// The whole service over an empty index, with the default configuration: no
// ALLOWED_HOSTS, so IP literals and localhost only.
struct DefaultService {
  AppConfig config;
  testing::EmptySource index;
  Service service{config, index, draw_session_key(), resource_dir(), {}};
};
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(FallbackServer, ASilentClientLosesItsTurnAndTheNextIsAnswered) {
  DefaultService parts;
  Service& service = parts.service;
  asio::io_context ioc{1};
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  LoopbackClient silent(acceptor.local_endpoint().port());
  LoopbackClient client(acceptor.local_endpoint().port());
  client.send_get("/nope");
  FallbackLimits limits;
  limits.request_deadline = 50ms;
  for (int turn = 0; turn < 2; ++turn) {
    tcp::socket socket(ioc);
    acceptor.accept(socket);
    serve_fallback_connection(service, ioc, std::move(socket), limits);
  }
  EXPECT_TRUE(silent.closed_by_server());
  server::testing::Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.connection, "close");  // the client asked to keep it alive
  EXPECT_TRUE(client.closed_by_server());
}

// Judged from the header: the body is never sent here, and the answer still comes.
TEST(FallbackServer, RefusesAForeignHostAndABodyItsRouteDoesNotTake) {
  DefaultService parts;
  Service& service = parts.service;
  asio::io_context ioc{1};
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  struct Case {
    std::string request;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"GET /nope HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
           {"GET /nope HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n", 413},
           {"GET /nope HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 404},
       }) {
    LoopbackClient client(acceptor.local_endpoint().port());
    client.send_raw(c.request);
    tcp::socket socket(ioc);
    acceptor.accept(socket);
    serve_fallback_connection(service, ioc, std::move(socket));
    EXPECT_EQ(client.read_reply().status, c.status) << c.request;
    EXPECT_TRUE(client.closed_by_server()) << c.request;
  }
}

}  // namespace
}  // namespace ql::web
