/*
 * Splits a request target into decoded strings, and builds plain-text error answers such as "404
 * Not Found".
 */
#include "server/message.h"

#include <boost/url/parse.hpp>

namespace ql::server {

// The parsed URL only points into `target`, while the result holds its own decoded strings and may
// outlive it. Repeated query keys are kept.
std::optional<DecodedTarget> decode_target(std::string_view target) {
  boost::urls::url_view url;
  if (auto origin = boost::urls::parse_origin_form(target))
    url = *origin;
  else if (auto absolute = boost::urls::parse_absolute_uri(target))
    url = *absolute;
  else
    return std::nullopt;
  DecodedTarget decoded{url.path(), {}};  // percent-decoded once, here only
  for (const auto& param : url.params()) decoded.query.emplace_back(param.key, param.value);
  return decoded;
}

StringResponse http_error(const Request& request, http::status status) {
  StringResponse res{status, request.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() =
      std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
  // The answer follows the request's wish, so a caller that must close passes a request with
  // keep-alive off.
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace ql::server
