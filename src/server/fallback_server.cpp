#include "server/fallback_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <optional>
#include <thread>

#include "server/connection.h"

namespace ql::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Every read and write runs asynchronously under a deadline on this thread's
// own loop: a silent or slow client loses its turn when its deadline passes.
void run_until_done(asio::io_context& ioc) {
  ioc.restart();
  ioc.run();
}

std::optional<Answer> read_and_answer(Application& application, asio::io_context& ioc,
                                      beast::tcp_stream& stream, std::chrono::milliseconds deadline) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  Admission admission;
  stream.expires_after(deadline);
  http::async_read_header(stream, buffer, parser, [&](beast::error_code read_ec, size_t) { ec = read_ec; });
  run_until_done(ioc);
  if (!ec) {
    // Judged from the header, before a byte of the body is read.
    admission = application.admit(parser.get());
    if (admission.refusal) return std::move(*admission.refusal);
    parser.body_limit(admission.body_limit);
    if (!parser.is_done()) {
      http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, size_t) { ec = read_ec; });
      run_until_done(ioc);
    }
  }
  if (!ec)
    return application.answer(parser.get(), std::move(admission), peer_address(stream.socket()),
                              KeepAlive::never);
  auto refusal = refusal_status(ec);
  if (refusal) return refusal_response(*refusal);
  return std::nullopt;
}

// Nothing to do once an answer has gone: the connection is closed after it anyway.
struct IgnoreSent final : SendObserver {
  void answer_sent(const beast::error_code&, bool) override {}
};

}  // namespace

// One request per connection: a keep-alive connection would block every other client.
void serve_fallback_connection(Application& application, asio::io_context& ioc, tcp::socket socket,
                               const FallbackLimits& limits) {
  beast::tcp_stream stream(std::move(socket));
  std::optional<Answer> response = read_and_answer(application, ioc, stream, limits.request_deadline);
  if (response) {
    IgnoreSent ignore;
    AnswerSender sender(stream, limits.send, ignore);
    sender.send(std::move(*response), nullptr);
    run_until_done(ioc);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

void run_fallback_server(Application& application, std::uint16_t port) {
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
    serve_fallback_connection(application, ioc, std::move(socket));
  }
}

}  // namespace ql::server
