/*
 * Decides what a request may do and produces its answer. A server calls admit_request() once the
 * header is in, reads the body up to the returned limit, then calls handle_request(), which
 * decodes the target, runs the matched handler and finishes the response. Both steps use the same
 * target parser and router, so the body limit and the handler come from the same route. Service
 * owns the configuration, indexer and sessions, while its state hands handlers plain pointers to
 * them; routes and these objects must be in place before requests arrive.
 */
#include "web/service.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

#include "config/load_config.h"
#include "platform/console.h"
#include "platform/host_names.h"
#include "util/text.h"
#include "web/compression.h"
#include "web/envelope.h"
#include "web/static_files.h"

namespace ql::web {

namespace {

// Splits at the first slash only: "12/a/b.jpg" captures "12" and "a/b.jpg", while "12/" and "12"
// fail. The digits stay text, so a number too large for an integer type still matches, and its
// range is for the handler to check.
bool match_indexed(std::string_view rest, std::vector<std::string>& captures) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !all_digits(rest.substr(0, slash)) || slash + 1 == rest.size())
    return false;
  captures = {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  return true;
}

}  // namespace

void Router::add_exact(http::verb method, std::string path, Handler handler, Work work,
                       std::uint64_t body_limit) {
  routes_.push_back({method, Kind::exact, std::move(path), std::move(handler), work, body_limit});
}

// Prefix and indexed routes are stored with a body limit of 0, so check_body() refuses a non-empty
// declared body for them.
void Router::add_prefix(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::prefix, std::move(prefix), std::move(handler), work, 0});
}

void Router::add_indexed(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::indexed, std::move(prefix), std::move(handler), work, 0});
}

bool Router::matches(const Route& route, std::string_view path, std::vector<std::string>& captures) {
  if (route.kind == Kind::exact) return path == route.path;
  // The size test demands a rest after the prefix: "/static/" alone does not match the route
  // "/static/".
  if (!path.starts_with(route.path) || path.size() == route.path.size()) return false;
  std::string_view rest = path.substr(route.path.size());
  if (route.kind == Kind::indexed) return match_indexed(rest, captures);
  captures = {std::string(rest)};
  return true;
}

// The first route that fits both path and method wins, so registration order decides between
// overlapping routes. A fit under another method only sets path_known and the search goes on,
// since a later route may take the same path with the right method. The returned handler points
// into routes_; adding a route afterwards may move the vector's storage and leave that pointer
// dangling.
Router::Match Router::match(http::verb method, std::string_view path) const {
  if (method == http::verb::head) method = http::verb::get;
  Match result;
  for (const Route& route : routes_) {
    std::vector<std::string> captures;
    if (!matches(route, path, captures)) continue;
    if (route.method == method) {
      result.handler = &route.handler;
      result.work = route.work;
      result.body_limit = route.body_limit;
      result.captures = std::move(captures);
      result.path_known = true;
      return result;
    }
    result.path_known = true;
  }
  return result;
}

// The state receives addresses of this object's own members, which is why a Service cannot be
// copied. The session key is drawn anew here, so cookies signed before a restart no longer verify.
Service::Service() : sessions_(draw_session_key(), boot_clock()), login_throttle_(boot_clock()) {
  state.resource_dir = resource_dir();
  state.sessions = &sessions_;
  state.login_throttle = &login_throttle_;
  router.add_prefix(http::verb::get, "/static/", send_static_file);
}

Service::~Service() = default;

// Ownership stays in config_ and the state gets a plain pointer. The host list is built from the
// stored configuration, so it must be assigned after the move.
void Service::store_config(std::unique_ptr<AppConfig> app_config) {
  config_ = std::move(app_config);
  state.APP_CFG = config_.get();
  allowed_hosts = HostAllowList(config_->allowed_hosts, machine_host_names());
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
  // Applied after finished() has copied the request's wish, so that closing wins.
  if (keep_alive == KeepAlive::never) res.keep_alive(false);
  // Moving just the header keeps the Content-Length of the GET answer although no body follows.
  // Recomputing the payload after this point would replace it with the empty body's length.
  if (request.method() == http::verb::head) return EmptyResponse{std::move(res.base())};
  return std::move(res);
}

// Gives every answer the session's cookie when it changed, the request's
// version and keep-alive and a body length, and gzip where it pays.
template <class Body>
http::message_generator finished(http::response<Body>&& res, const Request& request, const Session& session,
                                 const SessionCookies& sessions, KeepAlive keep_alive) {
  if (session.changed()) res.set(http::field::set_cookie, sessions.set_cookie(session));
  // Set before keep_alive(), which writes the Connection field according to the version: HTTP/1.0
  // has to state keep-alive, HTTP/1.1 has to state close.
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  // A handler that already chose a length or chunked transfer keeps its choice.
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  if (std::optional<StringResponse> packed = compress_answer(res, request))
    return sent_form(std::move(*packed), request, keep_alive);
  return sent_form(std::move(res), request, keep_alive);
}

// The session is an output as well: handle_request() needs it after the handler has run, to decide
// on the cookie. It is read only once a route is found, so routing errors leave it empty.
Response route(const Service& service, const Request& request, const std::string& peer_address,
               Session& session) {
  auto target = decode_target(request.target());
  if (!target) return http_error(request, http::status::bad_request);
  std::string& path = target->path;
  // A "%00" in the target decodes to a real NUL, at which C file functions would cut the path
  // short.
  if (path.find('\0') != std::string::npos) return http_error(request, http::status::not_found);
  Router::Match match = service.router.match(request.method(), path);
  if (!match.handler)
    return http_error(request, match.path_known ? http::status::method_not_allowed : http::status::not_found);
  session = service.state.sessions->read(request[http::field::cookie]);
  // `path` refers into `target` and is moved from here, so matching has to come first and neither
  // may be used afterwards.
  RequestContext ctx{request,
                     service.state,
                     session,
                     std::move(path),
                     std::move(target->query),
                     std::move(match.captures),
                     peer_address};
  return (*match.handler)(ctx);
}

// Nothing of the library: the refused name, and where to allow it.
StringResponse host_refusal(const Request& header, const std::string& name) {
  // The name comes from the client's Host field, so it is treated as foreign text below: escaped
  // in the HTML page, and with invalid UTF-8 replaced in the JSON, where dump() would otherwise
  // throw.
  std::string message = "不允许通过主机名 " + name +
                        " 访问。如需允许，请在程序目录的 config.ini 中设置 ALLOWED_HOSTS=" + name +
                        "（多个名称以逗号分隔）并重启服务。";
  StringResponse res{http::status::forbidden, header.version()};
  res.set(http::field::cache_control, "no-store");
  auto target = decode_target(header.target());
  if (target && target->path.starts_with("/api/")) {
    nlohmann::json envelope = {{"code", 403}, {"data", nlohmann::json::object()}, {"message", message}};
    res.set(http::field::content_type, "application/json");
    res.body() = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<!doctype html><meta charset=\"utf-8\"><title>403</title><p>" +
                 kainjow::mustache::html_escape(message) + "</p>\n";
  }
  // The request's body may still be unread; on a kept connection its bytes would be taken for the
  // next request.
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

StringResponse closing_error(const Request& header, http::status status) {
  StringResponse res = http_error(header, status);
  res.keep_alive(false);
  return res;
}

// A browser always names the host it thinks it talks to; an HTTP/1.0 client
// without a Host cannot have been rebound, so it is answered.
std::optional<StringResponse> check_host(const Service& service, const Request& header) {
  // The range tells apart a missing, a single and a repeated Host field. A repeated one gets 400,
  // because it is unclear which name counts.
  auto [first, last] = header.equal_range(http::field::host);
  if (first == last) {
    // Beast writes the version as major * 10 + minor, so 11 is HTTP/1.1, where Host is mandatory.
    if (header.version() < 11) return std::nullopt;
    return closing_error(header, http::status::bad_request);
  }
  if (std::next(first) != last) return closing_error(header, http::status::bad_request);
  std::string_view host = first->value();
  if (service.allowed_hosts.allows(host)) return std::nullopt;
  std::string name = host_name_of(host);
  if (service.refused_hosts.first_refusal(name))
    notice_line("拒绝主机名 " + name + " 的请求: 若要允许，请在 config.ini 的 ALLOWED_HOSTS 中加入它");
  return host_refusal(header, name);
}

// A declared body larger than the route reads (any body, for most routes) is
// refused before a byte of it is read.
std::optional<StringResponse> check_body(const Request& header, std::uint64_t limit) {
  // A chunked body declares no length. With a limit of 0 it is refused outright; with a larger one
  // it passes here, and the parser's body limit has to stop it while reading.
  if (header.chunked() && limit == 0) return closing_error(header, http::status::payload_too_large);
  auto length_field = header.find(http::field::content_length);
  if (length_field == header.end()) return std::nullopt;
  std::string_view text = length_field->value();
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The whole field must be one number that fits 64 bits: "12x", an empty value and an overflow
  // all get 400.
  if (ec != std::errc{} || end != text.data() + text.size())
    return closing_error(header, http::status::bad_request);
  if (length > limit) return closing_error(header, http::status::payload_too_large);
  return std::nullopt;
}

}  // namespace

// The host is judged first, so a refused name never reaches routing. A target that does not parse
// keeps the body limit at 0 and is admitted if it has no body; handle_request() then answers 400.
Admission admit_request(const Service& service, const Request& header) {
  Admission admission;
  try {
    admission.refusal = check_host(service, header);
    if (admission.refusal) return admission;
    auto target = parse_target(header.target());
    if (target) admission.body_limit = service.router.match(header.method(), target->path()).body_limit;
    admission.refusal = check_body(header, admission.body_limit);
  } catch (...) {
    admission.refusal = closing_error(header, http::status::internal_server_error);
  }
  // HEAD must not get a body, so the refusal's text is dropped and its length recomputed to match.
  if (admission.refusal && header.method() == http::verb::head) {
    admission.refusal->body().clear();
    admission.refusal->prepare_payload();
  }
  return admission;
}

// "/a%20b?x=1&x=2" gives the path "/a b" and both x parameters in order. Handlers must not decode
// again: "%252F" becomes the literal text "%2F" here, and a second pass would turn it into a
// slash.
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
    // Session changes made before the failure are discarded, so the error answer cannot carry a
    // cookie for a half-done login.
    session = Session{};
    response = http_error(request, http::status::internal_server_error);
  }
  // Response is a variant, and the generic lambda finishes whichever body type the handler chose.
  return std::visit(
      [&](auto& res) {
        return finished(std::move(res), request, session, *service.state.sessions, keep_alive);
      },
      response);
}

// Uses the same match as the later routing, so the answer fits the handler that will run. A target
// that cannot be parsed counts as quick, since it ends in a plain 400.
bool runs_as_slow_work(const Service& service, const Request& request) {
  auto target = parse_target(request.target());
  if (!target) return false;
  return service.router.match(request.method(), target->path()).work == Work::slow;
}

}  // namespace ql::web
