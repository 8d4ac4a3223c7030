#include "server/answer_sender.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "platform/sockets.h"

namespace ql::server {

bool on_this_machine(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

namespace {

// At most this much of a file goes in one turn: then the network thread goes back
// to its other connections, even while a fast client takes a large file.
constexpr std::uint64_t kFileSendTurn = 1024 * 1024;

bool peer_on_this_machine(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return !ec && on_this_machine(endpoint.address());
}

bool copies_files(FileSending sending, bool local_peer) {
  return sending == FileSending::copied || (sending == FileSending::by_peer && local_peer);
}

}  // namespace

AnswerSender::AnswerSender(boost::beast::tcp_stream& stream, const SendLimits& limits, SendObserver& observer)
    : stream_(stream), observer_(observer), deadline_(limits), file_timer_(stream.get_executor()) {
  bool local_peer = peer_on_this_machine(stream.socket());
  copy_files_ = copies_files(limits.file_sending, local_peer);
  if (local_peer) use_unpaced_congestion_control(stream.socket().native_handle());
}

void AnswerSender::send(Answer&& answer, Hold hold) {
  answer_.emplace(std::move(answer));
  copying_ = copy_files_;
  // The header alone would go as a small segment of its own, and the file's last
  // one would then wait for the client to acknowledge it (Nagle's rule meeting a
  // delayed acknowledgement: tens of milliseconds): both go with the file's bytes.
  corked_ = answer_->file() && set_corked(stream_.socket().native_handle(), true);
  deadline_.begin(Clock::now());
  write_message(std::move(hold));
}

void AnswerSender::write_message(Hold hold) {
  boost::beast::error_code ec;
  auto piece = answer_->message().prepare(ec);
  if (ec)  // reported like a failed write, never from inside send()
    return boost::asio::post(stream_.get_executor(),
                             [this, ec, hold = std::move(hold)]() mutable { finish(ec, std::move(hold)); });
  stream_.expires_at(deadline_.next(Clock::now()));
  stream_.async_write_some(
      piece, [this, hold = std::move(hold)](boost::beast::error_code ec, std::size_t n) mutable {
        http::message_generator& message = answer_->message();
        message.consume(n);
        deadline_.taken(n);
        if (ec) return finish(ec, std::move(hold));
        if (!message.is_done()) return write_message(std::move(hold));
        send_file(std::move(hold));
      });
}

// Runs only from a completion handler: it may finish at once.
void AnswerSender::send_file(Hold hold) {
  std::optional<FilePart>& part = answer_->file();
  if (part && !socket_non_blocking_) {
    boost::beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    if (ec) return finish(ec, std::move(hold));
    socket_non_blocking_ = true;
  }
  int socket = stream_.socket().native_handle();
  for (std::uint64_t turn = 0; part && part->length > 0;) {
    if (turn >= kFileSendTurn)
      return boost::asio::post(stream_.get_executor(),
                               [this, hold = std::move(hold)]() mutable { send_file(std::move(hold)); });
    std::size_t count = static_cast<std::size_t>(std::min(part->length, kFileSendTurn - turn));
    int file = part->file.native_handle();
    FileSendResult result = copying_ ? copy_file_part(socket, file, part->offset, count)
                                     : send_file_part(socket, file, part->offset, count);
    switch (result.status) {
      case FileSendResult::Status::sent:
        file_sent(result.sent);
        turn += result.sent;
        break;
      case FileSendResult::Status::would_block:
        return wait_writable(std::move(hold));
      case FileSendResult::Status::unsupported:
        copying_ = true;
        break;
      case FileSendResult::Status::ended:  // the file shrank: never fewer bytes than announced
        return finish(http::error::short_read, std::move(hold));
      case FileSendResult::Status::failed:
        return finish(boost::beast::error_code(result.error, boost::system::system_category()),
                      std::move(hold));
    }
  }
  finish({}, std::move(hold));
}

void AnswerSender::file_sent(std::size_t bytes) {
  answer_->file()->offset += bytes;
  answer_->file()->length -= bytes;
  deadline_.taken(bytes);
}

// The socket's buffer is full: the next piece waits for the client under the
// deadline. Both handlers hold the owner: the timer's may run after the wait's.
void AnswerSender::wait_writable(Hold hold) {
  std::uint64_t wait = ++file_waits_;
  timed_out_ = false;
  file_timer_.expires_at(deadline_.next(Clock::now()));
  file_timer_.async_wait([this, wait, hold](boost::beast::error_code ec) {
    if (ec || wait != file_waits_) return;  // cancelled, or meant for an earlier wait
    timed_out_ = true;
    stream_.socket().cancel();
  });
  stream_.socket().async_wait(boost::asio::ip::tcp::socket::wait_write,
                              [this, hold = std::move(hold)](boost::beast::error_code ec) mutable {
                                file_timer_.cancel();
                                if (timed_out_) return finish(boost::beast::error::timeout, std::move(hold));
                                if (ec) return finish(ec, std::move(hold));
                                send_file(std::move(hold));
                              });
}

// `hold` ends with this call: the owner, and this sender, may end once told.
void AnswerSender::finish(boost::beast::error_code ec, [[maybe_unused]] Hold hold) {
  deadline_.end(Clock::now());
  if (corked_) set_corked(stream_.socket().native_handle(), false);
  corked_ = false;
  bool keep_alive = answer_->keep_alive();
  answer_.reset();  // closes the file
  observer_.answer_sent(ec, keep_alive);
}

}  // namespace ql::server
