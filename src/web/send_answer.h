#pragma once
// Writes an answer piece by piece, each piece under a deadline: by then the
// client must have taken the answer so far at the minimum rate (after a grace),
// and no piece may wait longer than the stall limit. A client slower than that
// misses the deadline and the write ends with a time-out, so nobody holds a
// connection forever by reading slowly.
#include <algorithm>
#include <boost/beast/core.hpp>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "web/http_types.h"
#include "web/server_limits.h"

namespace ql::web {

class SendDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SendDeadline(const SendLimits& limits) : limits_(limits), start_(Clock::now()) {}

  // The deadline of the next piece once `sent` bytes have been taken.
  Clock::time_point next(std::uint64_t sent) const {
    auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(sent) / limits_.min_bytes_per_second));
    return std::min(start_ + limits_.grace + earned, Clock::now() + limits_.stall);
  }

 private:
  SendLimits limits_;
  Clock::time_point start_;
};

namespace send_detail {

template <class Body>
struct Sending {
  Sending(http::response<Body>&& res, const SendLimits& limits)
      : message(std::move(res)), serializer(message), deadline(limits) {}
  http::response<Body> message;
  http::response_serializer<Body> serializer;  // refers to message: Sending never moves
  SendDeadline deadline;
  std::uint64_t sent = 0;
};

template <class Body, class Done>
void send_piece(boost::beast::tcp_stream& stream, std::shared_ptr<Sending<Body>> sending, Done&& done) {
  stream.expires_at(sending->deadline.next(sending->sent));
  auto& serializer = sending->serializer;
  http::async_write_some(stream, serializer,
                         [&stream, sending, done = std::forward<Done>(done)](boost::beast::error_code ec,
                                                                             std::size_t n) mutable {
                           sending->sent += n;
                           if (ec || sending->serializer.is_done())
                             return done(ec, sending->message.keep_alive());
                           send_piece(stream, std::move(sending), std::move(done));
                         });
}

}  // namespace send_detail

// Writes `response` on `stream`, whose owner `done` keeps alive; then calls
// done(error, keep_alive) on the stream's executor.
template <class Done>
void async_send(boost::beast::tcp_stream& stream, Response&& response, const SendLimits& limits,
                Done&& done) {
  std::visit(
      [&](auto& res) {
        using Body = typename std::decay_t<decltype(res)>::body_type;
        auto sending = std::make_shared<send_detail::Sending<Body>>(std::move(res), limits);
        send_detail::send_piece(stream, std::move(sending), std::forward<Done>(done));
      },
      response);
}

}  // namespace ql::web
