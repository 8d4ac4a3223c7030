/*
 * Serves HTTP with asynchronous reads and writes on one event loop that a pool of threads runs.
 * The PoolServer constructor binds the listener, and run() queues the first accept before the
 * threads start, since a loop without work would return at once. An accepted socket becomes a
 * Connection, which reads a request, has handle_request answer it, writes the answer and starts
 * over until an error or the answer itself ends it. No list of connections is kept: each lives by
 * the shared pointer that its pending handler carries.
 */
#include "web/pool_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/connection_errors.h"
#include "web/dispatch.h"
#include "web/server_limits.h"

namespace ql::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// At most one read or write is under way per connection, and its handlers run on one strand, so
// the members need no lock. When a handler returns without starting another operation, the last
// pointer goes and the object is destroyed.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // peer_address_ is declared before stream_, so the address is taken before the socket is moved
  // away. Swapping the two members would read a moved-from socket.
  Connection(tcp::socket socket, const Service& service)
      : peer_address_(peer_address(socket)), stream_(std::move(socket)), service_(service) {}

  void start() {
    // Moves from the accept handler onto the connection's own strand. shared_from_this() needs an
    // owning shared pointer, so this cannot be done in the constructor.
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->read_request(kFirstRequestTimeout); });
  }

 private:
  void read_request(std::chrono::seconds timeout) {
    // A parser serves one message only, so each request gets a new one and the limits are set
    // again. buffer_ stays, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      // Some read errors still earn an answer, and refusal_status picks which; the others close
      // the connection without one.
      auto refusal = refusal_status(ec);
      if (refusal) return send(refusal_response(*refusal));
      return close();
    }
    // The handler runs here on a thread of the loop, so a long answer keeps that thread from
    // serving other connections meanwhile.
    send(handle_request(service_, parser_->get(), peer_address_));
  }

  void send(Response response) {
    std::visit([this](auto& res) { write_all(std::move(res)); }, response);
  }

  template <class Body>
  void write_all(http::response<Body>&& res) {
    // The serializer refers to the message, so both live on the heap and every write handler holds
    // the pair until the last piece is out.
    auto message = std::make_shared<http::response<Body>>(std::move(res));
    auto serializer = std::make_shared<http::response_serializer<Body>>(*message);
    write_some(std::move(message), std::move(serializer));
  }

  // Writes piece by piece so the stall time-out is renewed while the client keeps reading.
  template <class Body>
  void write_some(std::shared_ptr<http::response<Body>> message,
                  std::shared_ptr<http::response_serializer<Body>> serializer) {
    stream_.expires_after(kWriteStallTimeout);
    auto& sr = *serializer;
    http::async_write_some(stream_, sr,
                           [self = shared_from_this(), message, serializer](beast::error_code ec, size_t) {
                             if (ec) return self->close();
                             if (!serializer->is_done()) return self->write_some(message, serializer);
                             if (!message->keep_alive()) return self->close();
                             self->read_request(kIdleTimeout);
                           });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  const std::string peer_address_;
  beast::tcp_stream stream_;
  const Service& service_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// Runs the loop on `threads` threads; the first failure stops them all and is rethrown.
void run_threads(asio::io_context& ioc, unsigned threads) {
  std::mutex mutex;
  std::exception_ptr failure;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    // An exception leaving a thread's function would end the process, so it is kept for the
    // caller, and stop() makes the other threads return from the loop too.
    pool.emplace_back([&] {
      try {
        ioc.run();
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        ioc.stop();
      }
    });
  }
  // After the joins no thread can write failure any more, so it is read without the lock.
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

class PoolServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, const tcp::endpoint& endpoint, const Service& service)
      : ioc_(ioc), acceptor_(ioc), retry_timer_(ioc), service_(service) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  void accept() {
    // The new socket's executor is a strand: its handlers never run at the same time, even with
    // several threads in the loop.
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             if (ec) return self->retry_later();
                             std::make_shared<Connection>(std::move(socket), self->service_)->start();
                             self->accept();
                           });
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void retry_later() {
    // An accept can fail for a while, for instance when the process is out of file descriptors.
    // Retrying at once would spin, so the next accept waits for the timer.
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code) { self->accept(); });
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  const Service& service_;
};

// ioc_ is declared before listener_, so the listener is built on a finished loop and its pointer
// is released before the loop goes.
PoolServer::PoolServer(const Service& service, const tcp::endpoint& endpoint, unsigned threads)
    : threads_(threads),
      ioc_(static_cast<int>(threads)),
      listener_(std::make_shared<Listener>(ioc_, endpoint, service)) {}

PoolServer::~PoolServer() = default;

uint16_t PoolServer::port() const { return listener_->port(); }

void PoolServer::run() {
  listener_->accept();
  run_threads(ioc_, threads_);
}

// Handlers already running finish, but pending ones are not called, so open connections get no
// further answer. The loop is not restarted, so a later run() would return at once.
void PoolServer::stop() { ioc_.stop(); }

void run_pool_server(const Service& service, uint16_t port, unsigned threads) {
  PoolServer(service, tcp::endpoint{asio::ip::address_v4::any(), port}, threads).run();
}

}  // namespace ql::web
