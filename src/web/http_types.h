#pragma once
// The HTTP layer's contract with the handlers: what a handler sees of a request
// and what it answers with. Handlers never touch sockets.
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
#include <utility>
#include <variant>
#include <vector>

namespace ql {
class FileIndexer;
struct AppConfig;
}  // namespace ql

namespace ql::web {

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

// Every handler answers with one of these. Dispatch finishes it (cookie, version,
// keep-alive, gzip, HEAD) and hands the server an `http::message_generator`,
// which is all the sending side sees.
using Response = std::variant<StringResponse, FileResponse, EmptyResponse, StreamedFileResponse>;

// The per-browser session carried in the signed cookie. One entry: `authed`.
// A logged-in session read from a cookie also knows its id and issue time, by
// which logout ends it for good.
class Session {
 public:
  bool authed() const { return authed_; }
  // A login starts a new session: its cookie gets a new id and issue time.
  void set_authed() {
    authed_ = true;
    changed_ = true;
    id_.clear();
  }
  void remove_authed() {
    authed_ = false;
    changed_ = true;
  }
  bool changed() const { return changed_; }
  const std::string& id() const { return id_; }
  int64_t issued() const { return issued_; }
  // Used by the cookie codec only.
  void load(std::string id, int64_t issued) {
    authed_ = true;
    changed_ = false;
    id_ = std::move(id);
    issued_ = issued;
  }

 private:
  bool authed_ = false;
  bool changed_ = false;
  std::string id_;
  int64_t issued_ = 0;  // seconds of the service's clock
};

class SessionCookies;
class LoginThrottle;

// What every handler can reach: the service's keyed store (APP_CFG, INDEXER),
// where its resource files live, and the two guards of logging in, which keep
// their own locks. The pointers never change after start-up.
struct ServiceState {
  const AppConfig* APP_CFG = nullptr;
  FileIndexer* INDEXER = nullptr;
  std::string resource_dir;  // holds templates/, static/ and config.ini
  SessionCookies* sessions = nullptr;
  LoginThrottle* login_throttle = nullptr;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// First value of a query parameter, or nothing when absent.
inline std::optional<std::string> first_value(const QueryParams& query, std::string_view name) {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

struct RequestContext {
  const Request& request;
  const ServiceState& service;
  Session& session;
  std::string path;                   // target path, percent-decoded once
  QueryParams query;                  // decoded, in request order
  std::vector<std::string> captures;  // route segments ({root_idx}, {relp}), decoded
  std::string peer_address = {};      // the client's IP address as text

  // First value of a query parameter, or nothing when absent.
  std::optional<std::string> first_query(std::string_view name) const { return first_value(query, name); }
};

}  // namespace ql::web
