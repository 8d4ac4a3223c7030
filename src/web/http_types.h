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
class Session {
 public:
  bool authed() const { return authed_; }
  void set_authed() { authed_ = true; changed_ = true; }
  void remove_authed() { authed_ = false; changed_ = true; }
  bool changed() const { return changed_; }
  // Used by the cookie codec only.
  void load(bool authed) { authed_ = authed; changed_ = false; }

 private:
  bool authed_ = false;
  bool changed_ = false;
};

// What every handler can reach: the service's keyed store (APP_CFG, INDEXER)
// and where its resource files live. Read-only after start-up.
struct ServiceState {
  const AppConfig* APP_CFG = nullptr;
  FileIndexer* INDEXER = nullptr;
  std::string resource_dir;  // holds templates/, static/ and config.ini
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct RequestContext {
  const Request& request;
  const ServiceState& service;
  Session& session;
  std::string path;                   // target path, percent-decoded once
  QueryParams query;                  // decoded, in request order
  std::vector<std::string> captures;  // route segments ({root_idx}, {relp}), decoded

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
