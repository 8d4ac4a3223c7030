/*
 * Carries a request from its raw target to a finished answer: handle_request calls route to
 * decode, match and run the handler, then finish_answer to add the session cookie and framing. The
 * Session belongs to handle_request, so a handler's changes are still there when the cookie is
 * written. runs_as_slow_work repeats only the parse and match, without reading a session.
 */
#include "web/dispatch.h"

#include <boost/url/parse.hpp>

#include "web/compression.h"
#include "web/envelope.h"

namespace ql::web {
namespace {

std::optional<boost::urls::url_view> parse_target(std::string_view target) {
  if (auto origin = boost::urls::parse_origin_form(target)) return *origin;
  if (auto absolute = boost::urls::parse_absolute_uri(target)) return *absolute;
  return std::nullopt;
}

// Gives every answer the request's version and keep-alive and a body length.
template <class Body>
void finish(http::response<Body>& res, const Request& request) {
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
}

void finish_answer(Response& response, const Request& request, const Session& session,
                   const SessionCookies& sessions) {
  std::visit(
      [&](auto& res) {
        if (session.changed()) res.set(http::field::set_cookie, sessions.set_cookie(session));
        finish(res, request);
      },
      response);
  compress_answer(response, request);
  if (request.method() != http::verb::head) return;
  // Only the header moves over, and after finish has run, so a HEAD answer keeps the
  // Content-Length of the body it drops.
  response = std::visit([](auto& res) -> Response { return EmptyResponse{std::move(res.base())}; }, response);
}

Response route(const Service& service, const Request& request, const std::string& peer_address,
               Session& session) {
  auto target = decode_target(request.target());
  if (!target) return http_error(request, http::status::bad_request);
  std::string& path = target->path;
  // "%00" decodes to a zero byte, which would end the path early wherever it is used as a C
  // string.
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
  // Decoding again would change the name: "/a%2520b" becomes "/a%20b" here, and a second pass
  // would make it "/a b".
  DecodedTarget decoded{url->path(), {}};  // percent-decoded once, here only
  for (const auto& param : url->params()) decoded.query.emplace_back(param.key, param.value);
  return decoded;
}

Response handle_request(const Service& service, const Request& request, const std::string& peer_address) {
  Session session;
  Response response;
  try {
    response = route(service, request, peer_address, session);
  } catch (...) {
    // Session changes made before the throw are discarded, so a half-finished state does not reach
    // the cookie.
    session = Session{};
    response = http_error(request, http::status::internal_server_error);
  }
  finish_answer(response, request, session, *service.state.sessions);
  return response;
}

bool runs_as_slow_work(const Service& service, const Request& request) {
  auto target = parse_target(request.target());
  // A target that does not parse needs no slow worker, as route answers it with 400 before any
  // handler runs.
  if (!target) return false;
  return service.router.match(request.method(), target->path()).work == Work::slow;
}

}  // namespace ql::web
