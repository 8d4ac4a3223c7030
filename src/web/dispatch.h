#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.h"
#include "web/service.h"

namespace ql::web {

// A request target, percent-decoded once: the path, and the query parameters in order.
struct DecodedTarget {
  std::string path;
  QueryParams query;
};
// Nothing when the target is neither in origin form nor an absolute URL.
std::optional<DecodedTarget> decode_target(std::string_view target);

// Routes one request and runs its handler; never throws. Answers 400 for a target
// that is not a valid URL, 404 and 405 from routing, 500 when a handler fails
// outside its own catch-all (the page shell). Text answers are gzip-compressed
// where the client accepts it. HEAD gets the GET answer's header only.
// `peer_address` is the client's IP address as text.
Response handle_request(const Service& service, const Request& request, const std::string& peer_address);

// Whether the request's route is slow work (see Work); never throws.
bool runs_as_slow_work(const Service& service, const Request& request);

}  // namespace ql::web
