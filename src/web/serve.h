#pragma once
#include <cstdint>

#include "web/service.h"

namespace ql::web {

// max(cpu, min(2 * cpu, 16)) worker threads for `cpu` logical processors.
unsigned worker_count(unsigned cpu);

// Runs the pool server, or the fallback server when that one cannot run; a
// failure of the fallback propagates to the caller.
void serve(const Service& service, int64_t port);

}  // namespace ql::web
