#pragma once
// The single-threaded server that takes over when the pool server cannot run:
// one connection and one request at a time, every read and write under a deadline.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "server/answer_sender.h"
#include "server/application.h"
#include "server/connection.h"

namespace ql::server {

// How long one connection may hold the fallback server's only thread.
struct FallbackLimits {
  std::chrono::milliseconds request_deadline = kFallbackRequestDeadline;
  SendLimits send;
};

// Serves on 0.0.0.0:port on the calling thread, one request per connection and
// one request at a time, until the process ends. Throws when it cannot bind.
[[noreturn]] void run_fallback_server(Application& application, std::uint16_t port);

// One connection, on the calling thread, which drives `ioc` (the socket's): its
// request read by the deadline, its answer sent at the limits; then it is closed.
void serve_fallback_connection(Application& application, boost::asio::io_context& ioc,
                               boost::asio::ip::tcp::socket socket, const FallbackLimits& limits = {});

}  // namespace ql::server
