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

QueryParams query_of(const boost::urls::url_view& url) {
  QueryParams query;
  for (const auto& param : url.params()) query.emplace_back(param.key, param.value);
  return query;
}

// Gives every answer the request's version and keep-alive and a body length.
template <class Body>
void finish(http::response<Body>& res, const Request& request) {
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
}

void finish_answer(Response& response, const Request& request, const Session& session,
                   const SessionKey& key) {
  std::visit(
      [&](auto& res) {
        if (session.changed()) res.set(http::field::set_cookie, session_set_cookie(key, session));
        finish(res, request);
      },
      response);
  compress_answer(response, request);
  if (request.method() != http::verb::head) return;
  response = std::visit([](auto& res) -> Response { return EmptyResponse{std::move(res.base())}; }, response);
}

Response route(const Service& service, const Request& request, Session& session) {
  auto target = parse_target(request.target());
  if (!target) return http_error(request, http::status::bad_request);
  std::string path = target->path();  // percent-decoded once, here only
  if (path.find('\0') != std::string::npos) return http_error(request, http::status::not_found);
  Router::Match match = service.router.match(request.method(), path);
  if (!match.handler)
    return http_error(request, match.path_known ? http::status::method_not_allowed : http::status::not_found);
  session = read_session(service.session_key, request[http::field::cookie]);
  RequestContext ctx{request,         service.state,     session,
                     std::move(path), query_of(*target), std::move(match.captures)};
  return (*match.handler)(ctx);
}

}  // namespace

Response handle_request(const Service& service, const Request& request) {
  Session session;
  Response response;
  try {
    response = route(service, request, session);
  } catch (...) {
    session = Session{};
    response = http_error(request, http::status::internal_server_error);
  }
  finish_answer(response, request, session, service.session_key);
  return response;
}

bool runs_as_slow_work(const Service& service, const Request& request) {
  auto target = parse_target(request.target());
  if (!target) return false;
  return service.router.match(request.method(), target->path()).work == Work::slow;
}

}  // namespace ql::web
