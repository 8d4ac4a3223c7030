#pragma once
// An answer's bytes as a client would read them off the connection: the message
// Beast serializes, then the file part from its descriptor.
#include <boost/asio/buffer.hpp>
#include <string>

#include "platform/open_file.h"
#include "server/answer.h"

namespace ql::server::testing {

// Empty when the message fails to serialize or the file cannot be read whole.
inline std::string answer_bytes(Answer& answer) {
  std::string bytes;
  boost::beast::error_code ec;
  http::message_generator& message = answer.message();
  while (!message.is_done()) {
    auto piece = message.prepare(ec);
    if (ec) return {};
    for (const auto& buffer : piece) bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    message.consume(boost::asio::buffer_size(piece));
  }
  if (const auto& part = answer.file()) {
    std::string file(part->length, '\0');
    auto got = read_at(part->file.native_handle(), part->offset, file.data(), file.size());
    if (!got || *got != file.size()) return {};
    bytes += file;
  }
  return bytes;
}

}  // namespace ql::server::testing
