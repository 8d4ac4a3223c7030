#pragma once
// What a server sends, and the last steps of every answer before it is sent.
#include <boost/beast/core/file.hpp>
#include <cstdint>
#include <optional>
#include <utility>

#include "server/message.h"

namespace ql::server {

// With `never`, the answer closes the connection whatever the request asked.
enum class KeepAlive { as_requested, never };

// A file's bytes that follow an answer's header, sent from the descriptor that
// was opened and checked, inside the kernel where it can (sendfile).
struct FilePart {
  boost::beast::file file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A message as Beast serializes it (a header and any body in memory), then, for
// a file answer, the file's bytes.
class Answer {
 public:
  Answer(http::message_generator message) : message_(std::move(message)) {}
  template <class Body>
  Answer(http::response<Body>&& response) : message_(std::move(response)) {}
  // `header` announces the file part's length.
  Answer(http::message_generator header, FilePart file)
      : message_(std::move(header)), file_(std::move(file)) {}

  http::message_generator& message() { return message_; }
  // Nothing when the message is all there is.
  std::optional<FilePart>& file() { return file_; }
  bool keep_alive() { return message_.keep_alive(); }

 private:
  http::message_generator message_;
  std::optional<FilePart> file_;
};

// Gives the answer the request's version and keep-alive (closing with
// KeepAlive::never whatever was asked) and a body length, gzip where it pays
// (see compression.h), and for HEAD the header alone.
Answer finished_answer(Response&& response, const Request& request, KeepAlive keep_alive);

}  // namespace ql::server
