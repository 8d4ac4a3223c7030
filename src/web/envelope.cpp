#include "web/envelope.h"

#include <exception>

#include "config/app_config.h"

namespace ql::web {

std::string envelope_text(int code, nlohmann::ordered_json data, const std::string& message) {
  if (data.is_null() || data.empty()) data = nlohmann::json::object();
  // Member by member: an initializer list would copy the whole payload once more.
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["code"] = code;
  envelope["data"] = std::move(data);
  envelope["message"] = message;
  // Names that are not valid UTF-8 are shown with U+FFFD rather than failing the answer.
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StringResponse envelope_answer(const RequestContext& ctx, std::string text) {
  StringResponse res{http::status::ok, ctx.request.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(text);
  res.keep_alive(ctx.request.keep_alive());
  res.prepare_payload();
  return res;
}

StringResponse api_response(const RequestContext& ctx, int code, nlohmann::ordered_json data,
                            const std::string& message) {
  return envelope_answer(ctx, envelope_text(code, std::move(data), message));
}

bool require_auth(const RequestContext& ctx) {
  if (!ctx.service.config.auth_enabled) return true;
  return ctx.session.authed();
}

StringResponse unauthorized(const RequestContext& ctx) { return api_response(ctx, 401, {}, "未授权访问"); }

}  // namespace ql::web
