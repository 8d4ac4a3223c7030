#pragma once
// What both servers share about a connection: its bounds, how an answer is sent
// under deadlines, how a request that could not be read is refused, and who is
// on the other end.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/message.h"

namespace ql::server {

// A new connection that has not sent a whole request by then is a slow or silent client.
inline constexpr std::chrono::seconds kFirstRequestTimeout{30};
// A keep-alive connection may wait this long for its next request; idle ones hold no thread.
inline constexpr std::chrono::seconds kIdleTimeout{60};
// No single piece of an answer may wait longer than this for the client to take it.
inline constexpr std::chrono::seconds kWriteStallTimeout{60};
// A client must take an answer at no less than this rate on average: a quarter of
// the slowest mobile links still in use, so only a client stalling on purpose is
// dropped, and a 10 MB photo may take at most about 40 minutes.
inline constexpr std::uint64_t kMinSendBytesPerSecond = 4 * 1024;
// Before the rate counts: connection set-up and TCP's slow start on a poor link.
inline constexpr std::chrono::seconds kSendGrace{20};
// Request line and header fields: browsers' requests, cookie included, stay far below this.
inline constexpr uint32_t kHeaderLimit = 16 * 1024;
// Until the header is in: no route reads more (the login form is a few KB). Each
// route's own limit is applied then, before any body is read.
inline constexpr uint64_t kBodyLimit = 16 * 1024;
// A failed accept (out of descriptors, say) is retried after this pause instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

// The fallback server's only thread serves everyone: a request must arrive whole
// within this (a browser sends it in one go), so a silent client holds it briefly.
inline constexpr std::chrono::seconds kFallbackRequestDeadline{5};

// Decoding is CPU work: more threads than cores would only hold more images in memory.
inline constexpr unsigned kSlowWorkersPerCore = 1;
// A page of the grid asks for a few dozen thumbnails at once; a longer queue only
// makes the last ones wait longer than a retry would.
inline constexpr std::size_t kSlowQueuePerWorker = 16;
// A request that finds the queue full waits this long for room, so that a burst
// passes, and is then refused with 503.
inline constexpr std::chrono::seconds kSlowQueueWait{5};
// What the 503 asks the client to wait: about the time a full queue takes to drain.
inline constexpr std::chrono::seconds kRetryAfter{2};

// At the cap, this many idle connections give way at once: a flood of silent
// connections arrives many at a time, and making room for several per round keeps
// the kernel's backlog, where a real client waits its turn, moving.
inline constexpr std::size_t kEvictionBatch = 32;

// Descriptors kept out of the connections' share: standard streams, the
// listener, the event loop's own, files kept open, and a margin.
inline constexpr std::uint64_t kBaseDescriptorReserve = 32;
// Per slow worker: the image being decoded, the decoder's own handle on it, a margin.
inline constexpr std::uint64_t kDescriptorsPerSlowWorker = 4;
// Per connection: its socket and the file it may be sending.
inline constexpr std::uint64_t kDescriptorsPerConnection = 2;

// How fast a client must take an answer.
struct SendLimits {
  std::chrono::milliseconds grace = kSendGrace;
  std::uint64_t min_bytes_per_second = kMinSendBytesPerSecond;
  std::chrono::milliseconds stall = kWriteStallTimeout;
};

// What both servers share about a connection: who is on the other end, and how
// a request that could not be read is answered.
// The refusal for a request that failed to parse: 431 for an oversized header,
// 413 for an oversized body, 400 for a malformed request; nothing when the
// connection just ended or timed out (then it is closed without an answer).
std::optional<http::status> refusal_status(const boost::beast::error_code& ec);

// A refusal answer that closes the connection.
StringResponse refusal_response(http::status status);

// The client's IP address as text; empty when the connection is already gone.
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

// Writes answers piece by piece, each piece under a deadline: by then the client
// must have taken what the connection sent so far at the minimum rate (after a
// grace), and no piece may wait longer than the stall limit. A client slower than
// that misses the deadline and the write ends with a time-out, so nobody holds a
// connection forever by reading slowly. One per connection, not per answer: a
// client that pipelines requests and never reads gets one grace, not one per
// answer. Only the time spent sending draws on it; waiting for a request does not.
class SendDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SendDeadline(const SendLimits& limits) : limits_(limits) {}

  // An answer starts, or has ended, being sent.
  void begin(Clock::time_point now) { begun_ = now; }
  void end(Clock::time_point now) { spent_ += now - begun_; }
  // The client took `bytes` more.
  void taken(std::uint64_t bytes) { sent_ += bytes; }

  // The deadline of the next piece.
  Clock::time_point next(Clock::time_point now) const {
    auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(sent_) / limits_.min_bytes_per_second));
    return std::min(begun_ - spent_ + limits_.grace + earned, now + limits_.stall);
  }

 private:
  SendLimits limits_;
  Clock::time_point begun_{};
  Clock::duration spent_{};
  std::uint64_t sent_ = 0;
};

namespace send_detail {

struct Sending {
  Sending(http::message_generator&& answer, SendDeadline& deadline)
      : message(std::move(answer)), deadline(deadline) {}
  http::message_generator message;
  SendDeadline& deadline;
};

template <class Done>
void send_piece(boost::beast::tcp_stream& stream, std::shared_ptr<Sending> sending, Done&& done) {
  boost::beast::error_code ec;
  auto piece = sending->message.prepare(ec);
  if (ec) {  // the file could not be read: reported like a failed write, never from inside async_send
    bool keep_alive = sending->message.keep_alive();
    sending->deadline.end(SendDeadline::Clock::now());
    return boost::asio::post(
        stream.get_executor(),
        [ec, keep_alive, done = std::forward<Done>(done)]() mutable { done(ec, keep_alive); });
  }
  stream.expires_at(sending->deadline.next(SendDeadline::Clock::now()));
  stream.async_write_some(piece, [&stream, sending, done = std::forward<Done>(done)](
                                     boost::beast::error_code ec, std::size_t n) mutable {
    sending->message.consume(n);
    sending->deadline.taken(n);
    if (ec || sending->message.is_done()) {
      sending->deadline.end(SendDeadline::Clock::now());
      return done(ec, sending->message.keep_alive());
    }
    send_piece(stream, std::move(sending), std::move(done));
  });
}

}  // namespace send_detail

// Writes `message` on `stream` under the connection's `deadline`; `done` keeps
// their owner alive. Then calls done(error, keep_alive) on the stream's executor.
template <class Done>
void async_send(boost::beast::tcp_stream& stream, http::message_generator&& message, SendDeadline& deadline,
                Done&& done) {
  deadline.begin(SendDeadline::Clock::now());
  auto sending = std::make_shared<send_detail::Sending>(std::move(message), deadline);
  send_detail::send_piece(stream, std::move(sending), std::forward<Done>(done));
}

}  // namespace ql::server
