#pragma once
// The messages the servers read and send: the request, the answers' bodies
// (in memory, a file, a byte range of a file streamed in large pieces), and
// the server's own plain answers.
#include <algorithm>
#include <array>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ql::server {

// A response body that streams one byte range of an open file (the whole file
// for a plain answer) in large chunks: only one buffer per response lives in
// memory, whatever the size of the file, and a large file costs few reads.
struct FileRangeBody {
  class value_type {
   public:
    // Takes the open file and positions it at the range's first byte.
    void reset(boost::beast::file&& file, std::uint64_t offset, std::uint64_t length,
               boost::beast::error_code& ec) {
      file_ = std::move(file);
      offset_ = offset;
      length_ = length;
      file_.seek(offset, ec);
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

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) {
      remain_ = body_.size();
      body_.file().seek(body_.offset(), ec);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      std::size_t amount = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, buffer_.size()));
      std::size_t got = body_.file().read(buffer_.data(), amount, ec);
      if (ec) return boost::none;
      // The file shrank under us: stop rather than send fewer bytes than announced.
      if (got == 0) {
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return {{const_buffers_type{buffer_.data(), got}, remain_ > 0}};
    }

   private:
    // 128 KiB: a 5 MB file takes ~40 reads; still small beside a connection's other buffers.
    static constexpr std::size_t kChunkBytes = 128 * 1024;

    value_type& body_;
    std::uint64_t remain_ = 0;
    std::array<char, kChunkBytes> buffer_;
  };
};

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using EmptyResponse = http::response<http::empty_body>;

// A file or a byte range of it, read in large chunks (/image and its Range answers).
using StreamedFileResponse = http::response<FileRangeBody>;

// Every answer is one of these until it is finished for sending (see compression.h
// and the application's own finishing), when it becomes an `http::message_generator`.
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
