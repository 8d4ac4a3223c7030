#include "server/answer.h"

#include <optional>
#include <utility>
#include <variant>

#include "server/compression.h"

namespace ql::server {

namespace {

template <class Body>
http::message_generator sent_form(http::response<Body>&& res, const Request& request, KeepAlive keep_alive) {
  if (keep_alive == KeepAlive::never) res.keep_alive(false);
  if (request.method() == http::verb::head) return EmptyResponse{std::move(res.base())};
  return std::move(res);
}

template <class Body>
http::message_generator finished(http::response<Body>&& res, const Request& request, KeepAlive keep_alive) {
  res.version(request.version());
  res.keep_alive(request.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  if (std::optional<StringResponse> packed = compress_answer(res, request))
    return sent_form(std::move(*packed), request, keep_alive);
  return sent_form(std::move(res), request, keep_alive);
}

}  // namespace

http::message_generator finished_answer(Response&& response, const Request& request, KeepAlive keep_alive) {
  return std::visit([&](auto& res) { return finished(std::move(res), request, keep_alive); }, response);
}

}  // namespace ql::server
