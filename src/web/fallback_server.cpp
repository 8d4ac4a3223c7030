/*
 * Serves connections strictly one after another on the calling thread: accept, read one request,
 * answer it, close. Reads and writes are started asynchronously and then driven to their end by
 * run_until_done, so the code reads in sequence while the stream's deadlines still work. The loop,
 * the acceptor and each socket share one io_context.
 */
#include "web/fallback_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <optional>
#include <thread>

#include "web/connection_errors.h"
#include "web/dispatch.h"
#include "web/send_answer.h"
#include "web/server_limits.h"

namespace ql::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Every read and write runs asynchronously under a deadline on this thread's
// own loop: a silent or slow client loses its turn when its deadline passes.
void run_until_done(asio::io_context& ioc) {
  // A context that has run out of work stays stopped, and without the restart the next run() would
  // return at once.
  ioc.restart();
  ioc.run();
}

std::optional<Response> read_and_answer(const Service& service, asio::io_context& ioc,
                                        beast::tcp_stream& stream, std::chrono::milliseconds deadline) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  // Set once, so the deadline covers the whole request, not each piece that arrives.
  stream.expires_after(deadline);
  // Capturing ec by reference works because run_until_done returns only after this handler has
  // run.
  http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, size_t) { ec = read_ec; });
  run_until_done(ioc);
  if (!ec) return handle_request(service, parser.get(), peer_address(stream.socket()));
  // Some read errors still earn an answer; for the others the caller closes the connection without
  // one.
  auto refusal = refusal_status(ec);
  if (refusal) return refusal_response(*refusal);
  return std::nullopt;
}

}  // namespace

// One request per connection: a keep-alive connection would block every other client.
void serve_fallback_connection(const Service& service, asio::io_context& ioc, tcp::socket socket,
                               const FallbackLimits& limits) {
  beast::tcp_stream stream(std::move(socket));
  std::optional<Response> response = read_and_answer(service, ioc, stream, limits.request_deadline);
  if (response) {
    // Must precede the send, since it changes the header that tells the client the connection
    // ends.
    std::visit([](auto& res) { res.keep_alive(false); }, *response);
    async_send(stream, std::move(*response), limits.send, [](beast::error_code, bool) {});
    run_until_done(ioc);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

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
    // Set-up above throws on failure, but a failed accept is retried; the pause keeps a lasting
    // error from spinning the loop.
    if (ec) {
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    serve_fallback_connection(service, ioc, std::move(socket));
  }
}

}  // namespace ql::web
