#pragma once
// A response body that streams one byte range of an open file (the whole file
// for a plain answer) in large chunks: only one buffer per response lives in
// memory, whatever the size of the file, and a large file costs few reads.
#include <algorithm>
#include <array>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <utility>

namespace ql::web {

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

}  // namespace ql::web
