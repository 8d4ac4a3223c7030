#pragma once
// What a handler sees of a request and of the service, and what it answers
// with. Handlers never touch sockets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/application.h"
#include "server/message.h"

namespace ql {
struct AppConfig;
class SearchSource;
class SearchWorkers;
}  // namespace ql

namespace ql::web {

namespace http = boost::beast::http;
using server::EmptyResponse;
using server::FileResponse;
using server::QueryParams;
using server::Request;
using server::Response;
using server::StreamedFileResponse;
using server::StringResponse;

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
class ConfigEnvelopes;

// What every handler can reach of the service, all of it constant after start-up:
// the configuration, the index as a source of snapshots and statistics, where the
// resource files live, the two guards of logging in, which keep their own locks,
// the answers made once at start, and the threads that help large searches.
struct ServiceView {
  const AppConfig& config;
  SearchSource& index;
  const std::string& resource_dir;  // holds templates/, static/ and config.ini
  SessionCookies& sessions;
  LoginThrottle& login_throttle;
  const ConfigEnvelopes& config_envelopes;
  // Helpers that large searches are split across; without them a search is one pass.
  SearchWorkers* search_workers = nullptr;
};

// First value of a query parameter, or nothing when absent.
inline std::optional<std::string> first_value(const QueryParams& query, std::string_view name) {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

// A request on the slow workers: whether it may still be deferred (not once a
// wait of its was given up), and where a handler that finds what it needs held
// by other requests says how to wait for it, instead of waiting on its thread
// (the service then defers the request, which is answered anew once `defer`
// has woken it).
struct SlowTurn {
  bool may_defer = true;
  std::function<void(std::function<void(server::WaitEnd)> wake)> defer;
};

struct RequestContext {
  const Request& request;
  const ServiceView& service;
  Session& session;
  std::string path;                   // target path, percent-decoded once
  QueryParams query;                  // decoded, in request order
  std::vector<std::string> captures;  // route segments ({root_idx}, {relp}), decoded
  std::string peer_address = {};      // the client's IP address as text
  SlowTurn* slow = nullptr;           // on the slow workers only: a handler may defer the request

  // First value of a query parameter, or nothing when absent.
  std::optional<std::string> first_query(std::string_view name) const { return first_value(query, name); }
};

}  // namespace ql::web
