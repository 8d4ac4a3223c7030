// The fallback server's single thread: a silent client loses its turn at the
// request deadline, and the next client is answered, one request per connection.
#include "web/serve.h"

#include <gtest/gtest.h>

#include "loopback_client.h"

namespace ql::web {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(FallbackServer, ASilentClientLosesItsTurnAndTheNextIsAnswered) {
  Service service;  // the static route only: anything else is a 404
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
  testing::Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.connection, "close");  // the client asked to keep it alive
  EXPECT_TRUE(client.closed_by_server());
}

}  // namespace
}  // namespace ql::web
