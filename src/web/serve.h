#pragma once
#include <cstddef>
#include <cstdint>

#include "web/service.h"

namespace ql::web {

// max(cpu, min(2 * cpu, 16)) network threads for `cpu` logical processors.
unsigned worker_count(unsigned cpu);

// Slow workers (thumbnail decoding) for `cpu` logical processors.
unsigned slow_worker_count(unsigned cpu);

// The most connections open at once under a descriptor limit, leaving the
// descriptors the rest of the service needs; at least one.
std::size_t connection_cap(std::uint64_t descriptor_limit, std::size_t scan_dirs, unsigned slow_workers);

// Runs the pool server, or the fallback server when that one cannot run; a
// failure of the fallback propagates to the caller.
void serve(const Service& service, int64_t port);

}  // namespace ql::web
