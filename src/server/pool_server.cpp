#include "server/pool_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <exception>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/sockets.h"
#include "server/connection.h"
#include "server/connection_slots.h"
#include "server/work_pool.h"

namespace ql::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
class Listener;
}

struct PoolServer::State {
  State(Application& application, const PoolSettings& settings);

  Application& application;
  const PoolSettings settings;
  std::atomic<bool> stopped{false};
  ConnectionSlots slots;
  // One event loop per network thread: a connection lives on one loop, so its
  // handlers never need a strand and never wake another thread.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::atomic<std::size_t> next_loop{0};
  std::shared_ptr<Listener> listener;
  std::atomic<std::size_t> deferred{0};  // slow requests deferred now, at most settings.deferred_limit
  WorkPool slow_work;  // last, so destroyed first: its jobs hold connections, which need the rest
};

namespace {

// Everything a connection's handlers do goes through this: a failure ends this
// connection only, and is logged.
template <class Owner, class F>
void guarded(Owner& owner, F&& body) {
  try {
    body();
  } catch (...) {
    notice_line("连接处理失败: " + describe_current_exception());
    owner.close();
  }
}

StringResponse overloaded(const Request& request) {
  StringResponse res = http_error(request, http::status::service_unavailable);
  res.set(http::field::retry_after, std::to_string(kRetryAfter.count()));
  return res;
}

class Connection final : public std::enable_shared_from_this<Connection>, public SendObserver {
 public:
  Connection(tcp::socket socket, PoolServer::State& state)
      : peer_address_(peer_address(socket)),
        stream_(std::move(socket)),
        state_(state),
        queue_timer_(stream_.get_executor()),
        sender_(stream_, state.settings.send, *this) {}
  ~Connection() {
    leave_deferral();
    if (place_) state_.slots.closed(*place_);
  }

  // Counted open from here to its destructor.
  void start() {
    place_ = state_.slots.opened([weak = weak_from_this()](ConnectionSlots::WaitId wait) {
      if (auto self = weak.lock())
        asio::post(self->stream_.get_executor(), [self, wait] {
          if (self->waiting_ && self->wait_id_ == wait) self->close();
        });
    });
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      guarded(*self, [&] { self->read_request(self->state_.settings.first_request_timeout); });
    });
  }

  void close() {
    waiting_ = false;
    queue_timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

 private:
  void read_request(std::chrono::milliseconds timeout) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    begin_waiting();
    stream_.expires_after(timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              guarded(*self, [&] { self->on_header(ec); });
                            });
  }

  // Judged from the header, before a byte of the body is read.
  void on_header(beast::error_code ec) {
    if (ec) return on_read(ec);
    admission_ = state_.application.admit(parser_->get());
    if (admission_.refusal) {
      stop_waiting();
      return send(std::move(*admission_.refusal));
    }
    parser_->body_limit(admission_.body_limit);
    if (parser_->is_done()) return on_read(ec);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      guarded(*self, [&] { self->on_read(ec); });
    });
  }

  void stop_waiting() {
    state_.slots.end_waiting(*place_);
    waiting_ = false;
  }

  // From here until the request is in, the connection may be asked to give way.
  void begin_waiting() {
    waiting_ = true;
    wait_id_ = state_.slots.begin_waiting(*place_);
  }

  void on_read(beast::error_code ec) {
    stop_waiting();
    if (ec) {
      auto refusal = refusal_status(ec);
      if (refusal) return send(refusal_response(*refusal));
      return close();
    }
    if (admission_.work == Work::slow) return hand_to_slow_worker();
    send(answer());
  }

  // The request stays untouched here until the answer comes back to this loop.
  // The workers take clients in turn by their address.
  void hand_to_slow_worker() {
    last_wait_ = WaitEnd::ready;
    std::optional<WorkPool::Ticket> ticket =
        state_.slow_work.submit(peer_address_, [self = shared_from_this()](const WorkPool::Resume& resume) {
          return self->make_slow_answer(resume);
        });
    if (!ticket) return;
    queue_timer_.expires_after(state_.settings.slow_queue_wait);
    queue_timer_.async_wait([self = shared_from_this(), ticket = *ticket](beast::error_code ec) {
      guarded(*self, [&] {
        if (!ec && self->state_.slow_work.withdraw(ticket)) self->send(overloaded(self->parser_->get()));
      });
    });
  }

  // On a slow worker. A client that has gone while its request waited in the
  // queue would never see the answer: its connection is closed instead. A
  // deferred request parks until the application resumes it, and is then
  // answered anew from its admission, which stays here meanwhile.
  WorkPool::Outcome make_slow_answer(const WorkPool::Resume& resume) {
    leave_deferral();
    std::optional<Answer> made;
    try {
      if (!peer_has_closed(stream_.socket().native_handle())) {
        SlowAnswer slow = state_.application.answer_slow(parser_->get(), Admission(admission_), peer_address_,
                                                         last_wait_ != WaitEnd::given_up);
        if (auto* deferral = std::get_if<Deferral>(&slow)) {
          if (enter_deferral()) return park(*deferral, resume);
          slow = overloaded(parser_->get());
        }
        made = std::move(std::get<Answer>(slow));
      }
    } catch (...) {
      notice_line("连接处理失败: " + describe_current_exception());
    }
    asio::post(stream_.get_executor(), [self = shared_from_this(), made = std::move(made)]() mutable {
      guarded(*self, [&] {
        self->queue_timer_.cancel();
        self->stop_watching_parked();
        if (!made) return self->close();
        self->send(std::move(*made));
      });
    });
    return WorkPool::Outcome::done;
  }

  // Deferred requests are bounded like the queue: beyond the limit the request
  // is refused as from a full queue.
  bool enter_deferral() {
    if (state_.deferred.fetch_add(1) >= state_.settings.deferred_limit) {
      state_.deferred.fetch_sub(1);
      return false;
    }
    holds_deferral_ = true;
    return true;
  }
  void leave_deferral() {
    if (holds_deferral_) state_.deferred.fetch_sub(1);
    holds_deferral_ = false;
  }

  // Still on the worker: the wait may end at once, and the job run again
  // before this one has returned.
  WorkPool::Outcome park(const Deferral& deferral, const WorkPool::Resume& resume) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), resume] {
      guarded(*self, [&] { self->watch_while_parked(resume); });
    });
    deferral.wait([weak = weak_from_this(), resume](WaitEnd end) {
      if (auto self = weak.lock()) self->last_wait_ = end;
      resume();
    });
    return WorkPool::Outcome::parked;
  }

  // On the loop: a client that goes while its request is parked drops the job
  // at once, as the queue drops those of clients gone before their turn, so
  // that it holds no place among the deferred requests. Data from a client
  // still there (a pipelined request) ends the watch; the job's next run looks
  // again.
  void watch_while_parked(const WorkPool::Resume& resume) {
    parked_ = resume;
    if (watching_) return;
    watching_ = true;
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      guarded(*self, [&] {
        self->watching_ = false;
        if (ec || !self->parked_ || !peer_has_closed(self->stream_.socket().native_handle())) return;
        if (self->parked_->cancel()) self->close();
      });
    });
  }
  void stop_watching_parked() {
    parked_.reset();
    if (watching_) stream_.socket().cancel();
  }

  Answer answer() {
    return state_.application.answer(parser_->get(), std::move(admission_), peer_address_,
                                     KeepAlive::as_requested);
  }

  void send(Answer answer) { sender_.send(std::move(answer), shared_from_this()); }

  void answer_sent(const beast::error_code& ec, bool keep_alive) override {
    guarded(*this, [&] {
      if (ec || !keep_alive) return close();
      read_request(state_.settings.idle_timeout);
    });
  }

  const std::string peer_address_;
  beast::tcp_stream stream_;
  PoolServer::State& state_;
  asio::steady_timer queue_timer_;
  // Of the slow request being answered, on the workers: how its last wait ended, and whether it holds one
  // of the places of deferred requests.
  std::atomic<WaitEnd> last_wait_{WaitEnd::ready};
  bool holds_deferral_ = false;
  // On the loop: the resume of the request while it is parked, and whether its client is watched meanwhile.
  std::optional<WorkPool::Resume> parked_;
  bool watching_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Admission admission_;  // of the request being read or answered
  AnswerSender sender_;
  std::optional<ConnectionSlots::Ticket> place_;  // from start() on
  bool waiting_ = false;                          // waiting for a request: may be asked to give way
  ConnectionSlots::WaitId wait_id_ = 0;           // which wait an eviction is meant for
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(PoolServer::State& state)
      : state_(state),
        executor_(state.loops.front()->get_executor()),
        acceptor_(executor_),
        retry_timer_(executor_) {
    tcp::endpoint endpoint{asio::ip::make_address(state.settings.address), state.settings.port};
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void start() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->accept(); });
  }

 private:
  // Accepts only with a slot in hand, so accept never runs out of descriptors.
  // At the cap, an idle connection gives way only once a new one is pending
  // (it waits in the kernel's backlog meanwhile).
  void accept() {
    if (state_.slots.has_room()) return accept_one();
    acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec == asio::error::operation_aborted) return;  // the listener was closed
      if (ec) return self->retry_later();
      if (self->state_.slots.make_room(self->retry_callback())) self->accept_one();
    });
  }

  ConnectionSlots::Callback retry_callback() {
    return [weak = weak_from_this(), &state = state_] {
      if (state.stopped) return;
      if (auto self = weak.lock()) asio::post(self->executor_, [self] { self->accept(); });
    };
  }

  // New connections go round the loops in turn.
  void accept_one() {
    std::size_t loop = state_.next_loop++ % state_.loops.size();
    acceptor_.async_accept(state_.loops[loop]->get_executor(),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->on_accept(ec, std::move(socket));
                           });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // the listener was closed
    if (ec) return retry_later();
    try {
      std::make_shared<Connection>(std::move(socket), state_)->start();
    } catch (...) {
      notice_line("连接处理失败: " + describe_current_exception());
    }
    accept();
  }

  void retry_later() {
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->accept();
    });
  }

  PoolServer::State& state_;
  asio::io_context::executor_type executor_;  // the first loop's
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
};

std::vector<std::unique_ptr<asio::io_context>> event_loops(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (unsigned i = 0; i < std::max(count, 1u); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  return loops;
}

std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_guards(
    const std::vector<std::unique_ptr<asio::io_context>>& loops) {
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (const auto& loop : loops) guards.push_back(asio::make_work_guard(*loop));
  return guards;
}

// One network thread: a failure that escapes a handler is logged and the loop
// goes on, so the rest of the connections keep being served.
void run_network_thread(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      notice_line("网络线程出错: " + describe_current_exception());
    }
  }
}

}  // namespace

PoolServer::State::State(Application& application, const PoolSettings& settings)
    : application(application),
      settings(settings),
      slots(settings.max_connections, settings.eviction_batch),
      loops(event_loops(settings.network_threads)),
      keep_running(work_guards(loops)),
      listener(std::make_shared<Listener>(*this)),
      slow_work(settings.slow_workers, settings.slow_queue_limit) {}

PoolServer::PoolServer(Application& application, const PoolSettings& settings)
    : state_(std::make_unique<State>(application, settings)) {
  state_->listener->start();
}

// The caller has seen run() return: no network thread is left.
PoolServer::~PoolServer() { stop(); }

std::uint16_t PoolServer::port() const { return state_->listener->port(); }

void PoolServer::run() {
  std::vector<std::thread> threads;
  try {
    for (const auto& loop : state_->loops) threads.emplace_back([&ioc = *loop] { run_network_thread(ioc); });
  } catch (...) {
    stop();
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
}

void PoolServer::stop() {
  state_->stopped = true;
  for (const auto& loop : state_->loops) loop->stop();
}

std::size_t PoolServer::open_connections() const { return state_->slots.open(); }

std::size_t PoolServer::queued_slow_work() const { return state_->slow_work.queued(); }

void run_pool_server(Application& application, const PoolSettings& settings) {
  PoolServer server(application, settings);
  server.run();
}

}  // namespace ql::server
