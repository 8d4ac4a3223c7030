#pragma once
// The response envelope every API endpoint answers with, and the access guard.
#include <nlohmann/json.hpp>
#include <string>

#include "web/request_context.h"

namespace ql::web {

// {code, data, message} as JSON with HTTP status 200; a null or empty `data` becomes {}.
// Keys keep the order in which the payload was built.
StringResponse api_response(const RequestContext& ctx, int code = 200,
                            nlohmann::ordered_json data = nlohmann::ordered_json::object(),
                            const std::string& message = "");

// The envelope's JSON text, as api_response sends it.
std::string envelope_text(int code, nlohmann::ordered_json data, const std::string& message);
// An answer that carries an envelope's text made earlier by envelope_text.
StringResponse envelope_answer(const RequestContext& ctx, std::string text);

// True when authentication is off, or the session is logged in.
bool require_auth(const RequestContext& ctx);

// The guard's refusal: envelope 401 "未授权访问".
StringResponse unauthorized(const RequestContext& ctx);

using server::http_error;

}  // namespace ql::web
