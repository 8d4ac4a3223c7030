#include "web/fallback_server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <optional>
#include <thread>

#include "web/connection_errors.h"
#include "web/dispatch.h"
#include "web/server_limits.h"

namespace ql::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Blocking reads and writes give up after this, so a silent client cannot hold
// the only thread for long.
void set_socket_timeouts(tcp::socket& socket, std::chrono::seconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count());
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<Response> read_and_answer(const Service& service, tcp::socket& socket) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (!ec) return handle_request(service, parser.get(), peer_address(socket));
  auto refusal = refusal_status(ec);
  if (refusal) return refusal_response(*refusal);
  return std::nullopt;
}

// One request per connection: a keep-alive connection would block every other client.
void serve_connection(const Service& service, tcp::socket& socket) {
  set_socket_timeouts(socket, kFirstRequestTimeout);
  std::optional<Response> response = read_and_answer(service, socket);
  beast::error_code ec;
  if (response) {
    std::visit(
        [&](auto& res) {
          res.keep_alive(false);
          http::write(socket, res, ec);
        },
        *response);
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

void run_fallback_server(const Service& service, uint16_t port) {
  asio::io_context ioc{1};
  tcp::endpoint endpoint{asio::ip::address_v4::any(), port};
  tcp::acceptor acceptor(ioc);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  for (;;) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    serve_connection(service, socket);
  }
}

}  // namespace ql::web
