#pragma once
// How a connection's answers leave: piece by piece under one deadline that a
// client too slow to take them misses, a file part from its descriptor, straight
// from the kernel or copied, as suits the peer.
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "server/answer.h"

namespace ql::server {

// No single piece of an answer may wait longer than this for the client to take it.
inline constexpr std::chrono::seconds kWriteStallTimeout{60};
// A client must take an answer at no less than this rate on average: a quarter of
// the slowest mobile links still in use, so only a client stalling on purpose is
// dropped, and a 10 MB photo may take at most about 40 minutes.
inline constexpr std::uint64_t kMinSendBytesPerSecond = 4 * 1024;
// Before the rate counts: connection set-up and TCP's slow start on a poor link.
inline constexpr std::chrono::seconds kSendGrace{20};

// How a file part leaves. A reader on this machine copies every byte out of its
// socket whatever the sender does, so sendfile saves nothing there, and the file's
// pages handed over one at a time cost more: on loopback, copying through a
// buffer took 10 to 30 % less of the sender's time per file, and less of the
// reader's. For a peer elsewhere the bytes leave from the page cache through the
// network card.
enum class FileSending {
  by_peer,    // copied for a peer on this machine, from the kernel for the others
  in_kernel,  // from the kernel wherever it can (sendfile)
  copied,     // always through a buffer, as where the kernel cannot send the file
};

// How fast a client must take an answer, and how its files leave.
struct SendLimits {
  std::chrono::milliseconds grace = kSendGrace;
  std::uint64_t min_bytes_per_second = kMinSendBytesPerSecond;
  std::chrono::milliseconds stall = kWriteStallTimeout;
  // Tests name one way, to reach each on their loopback connections.
  FileSending file_sending = FileSending::by_peer;
};

// Whether `address` is this machine's own (loopback, IPv4, IPv6 or IPv4 in IPv6).
bool on_this_machine(const boost::asio::ip::address& address);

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

// Told when an answer has been sent, or has failed to be.
class SendObserver {
 public:
  virtual void answer_sent(const boost::beast::error_code& ec, bool keep_alive) = 0;

 protected:
  ~SendObserver() = default;
};

// Sends one connection's answers, one at a time: the message piece by piece,
// then a file part from its descriptor, straight from the kernel (sendfile) or
// copied through a buffer (see FileSending). Every piece waits for the client
// under the connection's one SendDeadline. A peer on this machine gets an
// unpaced congestion control (see use_unpaced_congestion_control).
class AnswerSender {
 public:
  AnswerSender(boost::beast::tcp_stream& stream, const SendLimits& limits, SendObserver& observer);
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;

  // Keeps the sender's owner alive while its answer is under way.
  using Hold = std::shared_ptr<void>;

  // Starts sending; the observer hears of the end on the stream's executor,
  // never from inside this call. The handlers under way hold `hold`, so that a
  // loop that is stopped and destroyed with them pending frees the owner too.
  void send(Answer&& answer, Hold hold);

 private:
  using Clock = SendDeadline::Clock;

  void write_message(Hold hold);
  void send_file(Hold hold);
  void wait_writable(Hold hold);
  void file_sent(std::size_t bytes);
  void finish(boost::beast::error_code ec, Hold hold);

  boost::beast::tcp_stream& stream_;
  SendObserver& observer_;
  SendDeadline deadline_;
  bool copy_files_ = false;               // chosen once, for the connection's peer
  boost::asio::steady_timer file_timer_;  // the deadline while waiting to send more of a file
  std::optional<Answer> answer_;
  std::uint64_t file_waits_ = 0;  // which wait for the socket the timer is meant for
  bool timed_out_ = false;
  bool copying_ = false;  // this file is copied: by choice, or the kernel cannot send it
  bool corked_ = false;   // partial segments held back until the answer's end
  bool socket_non_blocking_ = false;
};

}  // namespace ql::server
