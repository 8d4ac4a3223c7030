#include "server/connection.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>

#include "platform/open_file.h"
#include "platform/sockets.h"

namespace ql::server {

std::optional<http::status> refusal_status(const boost::beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category())
    return http::status::bad_request;
  return std::nullopt;
}

StringResponse refusal_response(http::status status) {
  Request request;
  request.version(11);
  request.keep_alive(false);
  return http_error(request, status);
}

std::string peer_address(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

namespace {

// One sendfile call at most: the network thread goes back to its other
// connections at least this often while a fast client takes a large file.
constexpr std::size_t kFileSendPiece = 1024 * 1024;
// Where the file must be copied: as large a piece as the socket buffers take at once.
constexpr std::size_t kFileCopyPiece = 128 * 1024;

}  // namespace

AnswerSender::AnswerSender(boost::beast::tcp_stream& stream, const SendLimits& limits, SendObserver& observer)
    : stream_(stream),
      observer_(observer),
      deadline_(limits),
      send_files_in_kernel_(limits.send_files_in_kernel),
      file_timer_(stream.get_executor()) {}

void AnswerSender::send(Answer&& answer, Hold hold) {
  answer_.emplace(std::move(answer));
  copying_ = !send_files_in_kernel_;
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
  while (part && part->length > 0) {
    if (copying_) return copy_file_piece(std::move(hold));
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(part->length, kFileSendPiece));
    FileSendResult result =
        send_file_part(stream_.socket().native_handle(), part->file.native_handle(), part->offset, count);
    switch (result.status) {
      case FileSendResult::Status::sent:
        file_sent(result.sent);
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

void AnswerSender::copy_file_piece(Hold hold) {
  FilePart& part = *answer_->file();
  if (copy_buffer_.empty()) copy_buffer_.resize(kFileCopyPiece);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(part.length, kFileCopyPiece));
  std::optional<std::size_t> got = read_at(part.file.native_handle(), part.offset, copy_buffer_.data(), want);
  if (!got) return finish(make_error_code(boost::system::errc::io_error), std::move(hold));
  if (*got == 0) return finish(http::error::short_read, std::move(hold));
  stream_.expires_at(deadline_.next(Clock::now()));
  stream_.async_write_some(
      boost::asio::buffer(copy_buffer_.data(), *got),
      [this, hold = std::move(hold)](boost::beast::error_code ec, std::size_t n) mutable {
        file_sent(n);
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
