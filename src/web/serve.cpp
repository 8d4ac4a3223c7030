/*
 * Starts the HTTP service on one port: serve() sizes the pool server from the processor count and
 * descriptor limit, and turns to a one-thread loop if that throws. In the loop a connection is
 * accepted, read, answered and closed before the next accept. Its reads and writes are
 * asynchronous but waited for one at a time on a shared io_context, so their deadlines work
 * without a second thread. Header checks in admit_request() come before the body is read, and
 * handle_request() makes the answer.
 */
#include "web/serve.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/resources.h"
#include "web/connection.h"
#include "web/pool_server.h"
#include "web/service.h"

namespace ql::web {

namespace {

// The range check precedes the cast, which would wrap 65536 to port 0. Port 0 itself passes.
uint16_t checked_port(int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("端口超出范围: " + std::to_string(port));
  return static_cast<uint16_t>(port);
}

void run_pool(const Service& service, uint16_t port) {
  unsigned cpu = std::thread::hardware_concurrency();
  // The standard library may report 0 when it cannot tell; throwing here makes serve() use the
  // fallback.
  if (cpu == 0) throw std::runtime_error("无法确定处理器数量");
  PoolSettings settings;
  settings.port = port;
  settings.network_threads = worker_count(cpu);
  settings.slow_workers = slow_worker_count(cpu);
  settings.slow_queue_limit = kSlowQueuePerWorker * settings.slow_workers;
  // APP_CFG is dereferenced, so store_config() must have run before serve().
  settings.max_connections =
      connection_cap(descriptor_limit(), service.state.APP_CFG->scan_dirs.size(), settings.slow_workers);
  run_pool_server(service, settings);
}

}  // namespace

// Small machines get two threads per processor, levelling off at 16: 4 gives 8, 12 gives 16, 32
// gives 32.
unsigned worker_count(unsigned cpu) { return std::max(cpu, std::min(2 * cpu, 16u)); }

unsigned slow_worker_count(unsigned cpu) { return std::max(1u, cpu * kSlowWorkersPerCore); }

// A limit of 1024 with 2 scan directories and 4 slow workers reserves 32 + 4 + 16 = 52, leaving
// (1024 - 52) / 2 = 486 connections.
std::size_t connection_cap(std::uint64_t descriptor_limit, std::size_t scan_dirs, unsigned slow_workers) {
  std::uint64_t reserve =
      kBaseDescriptorReserve + kDescriptorsPerScanDir * scan_dirs + kDescriptorsPerSlowWorker * slow_workers;
  // Tested before subtracting, as the unsigned difference would wrap to a huge cap when the limit
  // is below the reserve.
  if (descriptor_limit <= reserve + kDescriptorsPerConnection) return 1;
  return static_cast<std::size_t>((descriptor_limit - reserve) / kDescriptorsPerConnection);
}

void serve(const Service& service, int64_t port) {
  // Checked outside the try block, so a bad port reaches the caller instead of starting the
  // fallback.
  uint16_t checked = checked_port(port);
  try {
    run_pool(service, checked);
    return;
  } catch (const std::exception& e) {
    // The single-threaded server takes over; the console stays as it is, the reason goes to the log.
    notice_line(std::string("多线程服务器无法运行，改用单线程服务器: ") + e.what());
  }
  run_fallback_server(service, checked);
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Every read and write runs asynchronously under a deadline on this thread's
// own loop: a silent or slow client loses its turn when its deadline passes.
void run_until_done(asio::io_context& ioc) {
  // A context whose work has run out stays stopped, and run() would then return at once without
  // the restart.
  ioc.restart();
  ioc.run();
}

std::optional<http::message_generator> read_and_answer(const Service& service, asio::io_context& ioc,
                                                       beast::tcp_stream& stream,
                                                       std::chrono::milliseconds deadline) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  // Set once for both reads: a header that takes 3 of 5 seconds leaves 2 for the body.
  stream.expires_after(deadline);
  http::async_read_header(stream, buffer, parser, [&](beast::error_code read_ec, size_t) { ec = read_ec; });
  run_until_done(ioc);
  if (!ec) {
    // Host and body are judged before a byte of the body is read.
    Admission admission = admit_request(service, parser.get());
    if (admission.refusal) return std::move(*admission.refusal);
    // The general limit applied while the header was parsed; from here the route's own limit
    // counts.
    parser.body_limit(admission.body_limit);
    if (!parser.is_done()) {
      http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, size_t) { ec = read_ec; });
      run_until_done(ioc);
    }
  }
  if (!ec) return handle_request(service, parser.get(), peer_address(stream.socket()), KeepAlive::never);
  // Errors without a matching status yield no response, and the caller just closes the connection.
  auto refusal = refusal_status(ec);
  if (refusal) return refusal_response(*refusal);
  return std::nullopt;
}

}  // namespace

// One request per connection: a keep-alive connection would block every other client.
void serve_fallback_connection(const Service& service, asio::io_context& ioc, tcp::socket socket,
                               const FallbackLimits& limits) {
  beast::tcp_stream stream(std::move(socket));
  std::optional<http::message_generator> response =
      read_and_answer(service, ioc, stream, limits.request_deadline);
  if (response) {
    // Declared here so that it outlives the send, which finishes inside run_until_done().
    SendDeadline send_deadline(limits.send);
    async_send(stream, std::move(*response), send_deadline, [](beast::error_code, bool) {});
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
  // Must precede bind(): it lets a restarted server take the port while old connections linger in
  // TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  for (;;) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    // With an error code a failed accept does not throw, unlike the set-up calls above, so the
    // loop goes on.
    acceptor.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    serve_fallback_connection(service, ioc, std::move(socket));
  }
}

}  // namespace ql::web
