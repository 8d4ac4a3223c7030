#pragma once
// The multi-threaded server. Network threads only read, route and write; an
// answer that may take long (a thumbnail's decoding) is made by a bounded pool
// of slow workers, so it never delays the page, the login or a search. Idle
// connections hold no thread; at the cap the longest-idle one gives way.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/answer_sender.h"
#include "server/application.h"
#include "server/connection.h"
#include "server/message.h"

namespace ql::server {

struct PoolSettings {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0;  // 0: any free port
  unsigned network_threads = 1;
  unsigned slow_workers = 1;
  std::size_t slow_queue_limit = kSlowQueuePerWorker;
  std::chrono::milliseconds slow_queue_wait = kSlowQueueWait;
  std::size_t deferred_limit = kMaxDeferredSlowWork;
  std::size_t max_connections = 64;
  std::size_t eviction_batch = kEvictionBatch;
  std::chrono::milliseconds first_request_timeout = kFirstRequestTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  SendLimits send;
};

class PoolServer {
 public:
  // Binds and listens, and starts the slow workers; throws when it cannot.
  PoolServer(Application& application, const PoolSettings& settings);
  ~PoolServer();
  PoolServer(const PoolServer&) = delete;
  PoolServer& operator=(const PoolServer&) = delete;

  std::uint16_t port() const;
  // Serves on the network threads until stop(); throws when a thread cannot be
  // started. A failure inside one connection only ends that connection.
  void run();
  // Makes run() return; callable from any thread.
  void stop();
  std::size_t open_connections() const;
  // Slow requests waiting for a worker (queued, not yet started).
  std::size_t queued_slow_work() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Serves `application` with the settings until serving stops; throws when it
// cannot bind or start its threads.
void run_pool_server(Application& application, const PoolSettings& settings);

}  // namespace ql::server
