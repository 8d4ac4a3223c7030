#include "web/service.h"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "config/load_config.h"
#include "util/text.h"
#include "web/compression.h"
#include "web/envelope.h"
#include "web/static_files.h"

namespace ql::web {

namespace {

bool match_indexed(std::string_view rest, std::vector<std::string>& captures) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !all_digits(rest.substr(0, slash)) || slash + 1 == rest.size())
    return false;
  captures = {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  return true;
}

}  // namespace

void Router::add_exact(http::verb method, std::string path, Handler handler, Work work) {
  routes_.push_back({method, Kind::exact, std::move(path), std::move(handler), work});
}

void Router::add_prefix(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::prefix, std::move(prefix), std::move(handler), work});
}

void Router::add_indexed(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::indexed, std::move(prefix), std::move(handler), work});
}

bool Router::matches(const Route& route, std::string_view path, std::vector<std::string>& captures) {
  if (route.kind == Kind::exact) return path == route.path;
  if (!path.starts_with(route.path) || path.size() == route.path.size()) return false;
  std::string_view rest = path.substr(route.path.size());
  if (route.kind == Kind::indexed) return match_indexed(rest, captures);
  captures = {std::string(rest)};
  return true;
}

Router::Match Router::match(http::verb method, std::string_view path) const {
  if (method == http::verb::head) method = http::verb::get;
  Match result;
  for (const Route& route : routes_) {
    std::vector<std::string> captures;
    if (!matches(route, path, captures)) continue;
    if (route.method == method) {
      result.handler = &route.handler;
      result.work = route.work;
      result.captures = std::move(captures);
      result.path_known = true;
      return result;
    }
    result.path_known = true;
  }
  return result;
}

Service::Service() : sessions_(draw_session_key(), boot_clock()), login_throttle_(boot_clock()) {
  state.resource_dir = resource_dir();
  state.sessions = &sessions_;
  state.login_throttle = &login_throttle_;
  router.add_prefix(http::verb::get, "/static/", send_static_file);
}

Service::~Service() = default;

void Service::store_config(std::unique_ptr<AppConfig> app_config) {
  config_ = std::move(app_config);
  state.APP_CFG = config_.get();
}

void Service::store_indexer(std::unique_ptr<FileIndexer> file_indexer) {
  indexer_ = std::move(file_indexer);
  state.INDEXER = indexer_.get();
}

namespace {

std::optional<boost::urls::url_view> parse_target(std::string_view target) {
  if (auto origin = boost::urls::parse_origin_form(target)) return *origin;
  if (auto absolute = boost::urls::parse_absolute_uri(target)) return *absolute;
  return std::nullopt;
}

// The last steps before sending: the fallback server's closing, and a HEAD
// request's header-only answer.
template <class Body>
http::message_generator sent_form(http::response<Body>&& res, const Request& request, KeepAlive keep_alive) {
  if (keep_alive == KeepAlive::never) res.keep_alive(false);
  if (request.method() == http::verb::head) return EmptyResponse{std::move(res.base())};
  return std::move(res);
}

// Gives every answer the session's cookie when it changed, the request's
// version and keep-alive and a body length, and gzip where it pays.
template <class Body>
http::message_generator finished(http::response<Body>&& res, const Request& request, const Session& session,
                                 const SessionCookies& sessions, KeepAlive keep_alive) {
  if (session.changed()) res.set(http::field::set_cookie, sessions.set_cookie(session));
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  if (std::optional<StringResponse> packed = compress_answer(res, request))
    return sent_form(std::move(*packed), request, keep_alive);
  return sent_form(std::move(res), request, keep_alive);
}

Response route(const Service& service, const Request& request, const std::string& peer_address,
               Session& session) {
  auto target = decode_target(request.target());
  if (!target) return http_error(request, http::status::bad_request);
  std::string& path = target->path;
  if (path.find('\0') != std::string::npos) return http_error(request, http::status::not_found);
  Router::Match match = service.router.match(request.method(), path);
  if (!match.handler)
    return http_error(request, match.path_known ? http::status::method_not_allowed : http::status::not_found);
  session = service.state.sessions->read(request[http::field::cookie]);
  RequestContext ctx{request,
                     service.state,
                     session,
                     std::move(path),
                     std::move(target->query),
                     std::move(match.captures),
                     peer_address};
  return (*match.handler)(ctx);
}

}  // namespace

std::optional<DecodedTarget> decode_target(std::string_view target) {
  auto url = parse_target(target);
  if (!url) return std::nullopt;
  DecodedTarget decoded{url->path(), {}};  // percent-decoded once, here only
  for (const auto& param : url->params()) decoded.query.emplace_back(param.key, param.value);
  return decoded;
}

http::message_generator handle_request(const Service& service, const Request& request,
                                       const std::string& peer_address, KeepAlive keep_alive) {
  Session session;
  Response response;
  try {
    response = route(service, request, peer_address, session);
  } catch (...) {
    session = Session{};
    response = http_error(request, http::status::internal_server_error);
  }
  return std::visit(
      [&](auto& res) { return finished(std::move(res), request, session, *service.state.sessions, keep_alive); },
      response);
}

bool runs_as_slow_work(const Service& service, const Request& request) {
  auto target = parse_target(request.target());
  if (!target) return false;
  return service.router.match(request.method(), target->path()).work == Work::slow;
}

}  // namespace ql::web
