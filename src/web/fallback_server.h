#pragma once
#include <cstdint>

#include "web/service.h"

namespace ql::web {

// Serves on 0.0.0.0:port on the calling thread, one request per connection and
// one request at a time, until the process ends. Throws when it cannot bind.
[[noreturn]] void run_fallback_server(const Service& service, uint16_t port);

}  // namespace ql::web
