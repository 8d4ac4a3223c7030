#pragma once
#include "web/http_types.h"
#include "web/service.h"

namespace ql::web {

// Routes one request and runs its handler; never throws. Answers 400 for a target
// that is not a valid URL, 404 and 405 from routing, 500 when a handler fails
// outside its own catch-all (the page shell). Text answers are gzip-compressed
// where the client accepts it. HEAD gets the GET answer's header only.
Response handle_request(const Service& service, const Request& request);

// Whether the request's route is slow work (see Work); never throws.
bool runs_as_slow_work(const Service& service, const Request& request);

}  // namespace ql::web
