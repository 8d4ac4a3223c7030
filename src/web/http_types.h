#pragma once
// The HTTP layer's contract with the handlers: what a handler sees of a request
// and what it answers with. Handlers never touch sockets.
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "web/file_range_body.h"

namespace ql {
class FileIndexer;
struct AppConfig;
}  // namespace ql

namespace ql::web {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using EmptyResponse = http::response<http::empty_body>;

// A file or a byte range of it, read in large chunks (/image and its Range answers).
using StreamedFileResponse = http::response<FileRangeBody>;

// Every handler answers with one of these; the server writes it and keeps the
// connection alive as the request asked. A HEAD request gets the header only.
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
  void remove_authed() { authed_ = false; changed_ = true; }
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

struct RequestContext {
  const Request& request;
  const ServiceState& service;
  Session& session;
  std::string path;                   // target path, percent-decoded once
  QueryParams query;                  // decoded, in request order
  std::vector<std::string> captures;  // route segments ({root_idx}, {relp}), decoded
  std::string peer_address = {};      // the client's IP address as text

  // First value of a query parameter, or nothing when absent.
  std::optional<std::string> first_query(std::string_view name) const {
    for (const auto& [key, value] : query)
      if (key == name) return value;
    return std::nullopt;
  }
  std::vector<std::string> all_query(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : query)
      if (key == name) out.push_back(value);
    return out;
  }
};

}  // namespace ql::web
