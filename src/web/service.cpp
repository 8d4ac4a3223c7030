/*
 * Gates requests by their headers and turns the admitted ones into finished answers. Admission
 * checks the Host, resolves the route and holds the declared body against that route's limit,
 * leaving a refusal or what the answer needs. Answering moves those findings into a handler's
 * context, runs the handler behind a catch-all and writes a changed session back as a cookie. The
 * slow path does the same but may hand back a deferral.
 */
#include "web/service.h"

#include <charconv>
#include <kainjow/mustache.hpp>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "platform/console.h"
#include "platform/resources.h"
#include "server/answer.h"
#include "web/routes.h"

namespace ql::web {

namespace {

using server::Admission;
using server::http_error;
using server::KeepAlive;

// What admit() notes for a request that no route of the table answers.
constexpr std::size_t kBadTarget = std::numeric_limits<std::size_t>::max();
// The markers sit at the top of the size_t range and share the route field with table indices, so
// respond() must sort them out before using it as an index.
constexpr std::size_t kNoRoute = kBadTarget - 1;
constexpr std::size_t kOtherMethod = kBadTarget - 2;

// Nothing of the library: the refused name, and where to allow it.
StringResponse host_refusal(const Request& header, const std::string& name) {
  std::string message = "不允许通过主机名 " + name +
                        " 访问。如需允许，请在程序目录的 config.ini 中设置 ALLOWED_HOSTS=" + name +
                        "（多个名称以逗号分隔）并重启服务。";
  StringResponse res{http::status::forbidden, header.version()};
  res.set(http::field::cache_control, "no-store");
  auto target = server::decode_target(header.target());
  if (target && target->path.starts_with("/api/")) {
    nlohmann::json envelope = {{"code", 403}, {"data", nlohmann::json::object()}, {"message", message}};
    res.set(http::field::content_type, "application/json");
    // The name comes from the request; should it hold bytes that are not UTF-8, dump() would throw
    // in its default strict mode, so they are replaced instead.
    res.body() = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<!doctype html><meta charset=\"utf-8\"><title>403</title><p>" +
                 kainjow::mustache::html_escape(message) + "</p>\n";
  }
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// These refusals go out with the body unread, so the connection cannot be reused: leftover bytes
// would be taken for the next request.
StringResponse closing_error(const Request& header, http::status status) {
  StringResponse res = http_error(header, status);
  res.keep_alive(false);
  return res;
}

// A declared body larger than the route reads (any body, for most routes) is
// refused before a byte of it is read.
std::optional<StringResponse> check_body(const Request& header, std::uint64_t limit) {
  if (header.chunked() && limit == 0) return closing_error(header, http::status::payload_too_large);
  auto length_field = header.find(http::field::content_length);
  if (length_field == header.end()) return std::nullopt;
  std::string_view text = length_field->value();
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The whole field must be one decimal number: an empty value, "12abc" or a number beyond 64 bits
  // gives 400, while "0" passes even a limit of 0.
  if (ec != std::errc{} || end != text.data() + text.size())
    return closing_error(header, http::status::bad_request);
  if (length > limit) return closing_error(header, http::status::payload_too_large);
  return std::nullopt;
}

}  // namespace

// Members are built in the header's declaration order, not this list's, and view_ stands last
// there because it is made from the others. The max() keeps a processor count of 0 from wrapping
// in the unsigned subtraction: 0 and 1 both give no helpers, 8 gives 7.
Service::Service(const AppConfig& config, SearchSource& index, const SessionKey& session_key,
                 std::string resource_dir, const std::vector<std::string>& machine_names)
    : config_(config),
      resource_dir_(std::move(resource_dir)),
      router_(service_routes()),
      allowed_hosts_(config.allowed_hosts, machine_names),
      sessions_(session_key, boot_clock()),
      login_throttle_(boot_clock()),
      config_envelopes_(config),
      // The thread that asks runs parts too: one helper fewer than the processors.
      search_workers_(std::max(usable_processors(), 1u) - 1),
      view_{config_, index, resource_dir_, sessions_, login_throttle_, config_envelopes_, &search_workers_} {}

// A browser always names the host it thinks it talks to; an HTTP/1.0 client
// without a Host cannot have been rebound, so it is answered.
std::optional<StringResponse> Service::check_host(const Request& header) {
  auto [first, last] = header.equal_range(http::field::host);
  if (first == last) {
    if (header.version() < 11) return std::nullopt;
    return closing_error(header, http::status::bad_request);
  }
  if (std::next(first) != last) return closing_error(header, http::status::bad_request);
  std::string_view host = first->value();
  if (allowed_hosts_.allows(host)) return std::nullopt;
  std::string name = host_name_of(host);
  if (refused_hosts_.first_refusal(name))
    notice_line("拒绝主机名 " + name + " 的请求: 若要允许，请在 config.ini 的 ALLOWED_HOSTS 中加入它");
  return host_refusal(header, name);
}

// Refuses nothing itself: an unroutable request gets a marker, keeps the work and body limit
// Admission starts with, and has its status chosen in respond().
void Service::route(Admission& admission, const Request& header) const {
  admission.target = server::decode_target(header.target());
  if (!admission.target) {
    admission.route = kBadTarget;
    return;
  }
  const std::string& path = admission.target->path;
  // A target may decode %00 into a NUL, where C file functions would end the path early, so no
  // such path reaches a handler.
  if (path.find('\0') != std::string::npos) {
    admission.route = kNoRoute;
    return;
  }
  Router::Match match = router_.match(header.method(), path);
  if (!match.route) {
    admission.route = match.path_known ? kOtherMethod : kNoRoute;
    return;
  }
  const Route& found = router_.route(*match.route);
  admission.route = *match.route;
  admission.work = found.work;
  admission.body_limit = found.body_limit;
}

// The order matters: a wrong Host is refused before any routing, and the body can be checked only
// once route() has set the limit.
Admission Service::admit(const Request& header) {
  Admission admission;
  try {
    admission.refusal = check_host(header);
    if (admission.refusal) return admission;
    route(admission, header);
    admission.refusal = check_body(header, admission.body_limit);
  } catch (...) {
    admission.refusal = closing_error(header, http::status::internal_server_error);
  }
  if (admission.refusal && header.method() == http::verb::head) {
    // A HEAD answer carries no body, so the text is dropped and prepare_payload() runs again to
    // bring the length fields in line.
    admission.refusal->body().clear();
    admission.refusal->prepare_payload();
  }
  return admission;
}

Response Service::respond(const Request& request, Admission&& admission, const std::string& peer_address,
                          Session& session, SlowTurn* slow) {
  switch (admission.route) {
    case kBadTarget:
      return http_error(request, http::status::bad_request);
    case kNoRoute:
      return http_error(request, http::status::not_found);
    case kOtherMethod:
      return http_error(request, http::status::method_not_allowed);
  }
  session = sessions_.read(request[http::field::cookie]);
  // Captures are taken while the path is still in the admission; the next statement moves it out.
  std::vector<std::string> captures = router_.captures(admission.route, admission.target->path);
  RequestContext ctx{request,
                     view_,
                     session,
                     std::move(admission.target->path),
                     std::move(admission.target->query),
                     std::move(captures),
                     peer_address,
                     slow};
  return router_.route(admission.route).handler(ctx);
}

server::Answer Service::answer(const Request& request, Admission&& admission, const std::string& peer_address,
                               KeepAlive keep_alive) {
  Session session;
  Response response = guarded_response(request, std::move(admission), peer_address, session, nullptr);
  return finished(std::move(response), request, session, keep_alive);
}

server::SlowAnswer Service::answer_slow(const Request& request, Admission&& admission,
                                        const std::string& peer_address, bool may_defer) {
  SlowTurn slow{may_defer, {}};
  Session session;
  Response response = guarded_response(request, std::move(admission), peer_address, session, &slow);
  // A handler that set defer has not answered yet: its response and any session change are
  // dropped, as finished() is not reached.
  if (slow.defer) return server::Deferral{std::move(slow.defer)};
  return finished(std::move(response), request, session, KeepAlive::as_requested);
}

Response Service::guarded_response(const Request& request, Admission&& admission,
                                   const std::string& peer_address, Session& session, SlowTurn* slow) {
  try {
    return respond(request, std::move(admission), peer_address, session, slow);
  } catch (...) {
    // A handler may fail after asking to defer or changing the session; both are undone so that
    // the 500 goes out without traces of half-done work.
    if (slow) slow->defer = nullptr;
    session = Session{};
    return http_error(request, http::status::internal_server_error);
  }
}

server::Answer Service::finished(Response&& response, const Request& request, const Session& session,
                                 KeepAlive keep_alive) {
  // The cookie has to be set before finished_answer() takes the response over.
  if (session.changed())
    std::visit([&](auto& res) { res.set(http::field::set_cookie, sessions_.set_cookie(session)); }, response);
  return server::finished_answer(std::move(response), request, keep_alive);
}

}  // namespace ql::web
