#pragma once
#include <cstdint>

#include "web/service.h"

namespace ql::web {

// Serves on 0.0.0.0:port with `threads` threads running one event loop, so idle
// connections hold no thread. Throws when it cannot bind or a thread fails;
// returns only when serving stops.
void run_pool_server(const Service& service, uint16_t port, unsigned threads);

}  // namespace ql::web
