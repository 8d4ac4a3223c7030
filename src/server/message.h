#pragma once
// The messages the servers read and send: the request, the answers' bodies
// (in memory, a file, a byte range of a file), the decoded target, and the
// server's own plain answers.
#include <boost/beast/core/file.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ql::server {

// A response body that is one byte range of an open file (the whole file for a
// plain answer). It is never copied through this process: the server sends
// the header, then the bytes straight from the descriptor (see answer.h).
struct FileRangeBody {
  class value_type {
   public:
    void reset(boost::beast::file&& file, std::uint64_t offset, std::uint64_t length) {
      file_ = std::move(file);
      offset_ = offset;
      length_ = length;
    }
    boost::beast::file& file() { return file_; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t size() const { return length_; }

   private:
    boost::beast::file file_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.size(); }
};

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
// A whole file that may be compressed when it is text (the front end's files).
using FileResponse = http::response<http::file_body>;
using EmptyResponse = http::response<http::empty_body>;

// A file or a byte range of it (/image and its Range answers), never compressed.
using StreamedFileResponse = http::response<FileRangeBody>;

// Every answer is one of these until it is finished for sending (answer.h).
using Response = std::variant<StringResponse, FileResponse, EmptyResponse, StreamedFileResponse>;

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A request target, percent-decoded once: the path, and the query parameters in order.
struct DecodedTarget {
  std::string path;
  QueryParams query;
};
// Nothing when the target is neither in origin form nor an absolute URL.
std::optional<DecodedTarget> decode_target(std::string_view target);

// A plain answer of the server with the given status and a short text body.
StringResponse http_error(const Request& request, http::status status);

}  // namespace ql::server
