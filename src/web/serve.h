#pragma once
// Running the servers: the pool server sized to the machine, or the
// single-threaded fallback server when that one cannot run.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "web/connection.h"
#include "web/service.h"

namespace ql::web {

// max(cpu, min(2 * cpu, 16)) network threads for `cpu` logical processors.
unsigned worker_count(unsigned cpu);

// Slow workers (thumbnail decoding) for `cpu` logical processors.
unsigned slow_worker_count(unsigned cpu);

// The most connections open at once under a descriptor limit, leaving the
// descriptors the rest of the service needs; at least one.
std::size_t connection_cap(std::uint64_t descriptor_limit, std::size_t scan_dirs, unsigned slow_workers);

// Runs the pool server, or the fallback server when that one cannot run; a
// failure of the fallback propagates to the caller.
void serve(const Service& service, int64_t port);

// How long one connection may hold the fallback server's only thread.
struct FallbackLimits {
  std::chrono::milliseconds request_deadline = kFallbackRequestDeadline;
  SendLimits send;
};

// Serves on 0.0.0.0:port on the calling thread, one request per connection and
// one request at a time, until the process ends. Throws when it cannot bind.
[[noreturn]] void run_fallback_server(const Service& service, uint16_t port);

// One connection, on the calling thread, which drives `ioc` (the socket's): its
// request read by the deadline, its answer sent at the limits; then it is closed.
void serve_fallback_connection(const Service& service, boost::asio::io_context& ioc,
                               boost::asio::ip::tcp::socket socket, const FallbackLimits& limits = {});

}  // namespace ql::web
