#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "web/service.h"

namespace ql::web {

// Serves with `threads` threads running one event loop, so idle connections hold no thread.
class PoolServer {
 public:
  // Binds and listens at once; throws when it cannot.
  PoolServer(const Service& service, const boost::asio::ip::tcp::endpoint& endpoint, unsigned threads);
  ~PoolServer();
  PoolServer(const PoolServer&) = delete;
  PoolServer& operator=(const PoolServer&) = delete;

  // The bound port (the one the system chose for port 0).
  uint16_t port() const;
  // Serves until stop() or the first failure of a thread, which it rethrows.
  void run();
  // Any thread may call it; run() then returns.
  void stop();

 private:
  class Listener;
  unsigned threads_;
  boost::asio::io_context ioc_;
  std::shared_ptr<Listener> listener_;
};

// Serves on 0.0.0.0:port; returns only when serving stops.
void run_pool_server(const Service& service, uint16_t port, unsigned threads);

}  // namespace ql::web
