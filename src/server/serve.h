#pragma once
// Running the servers: the pool server sized to the machine, or the
// single-threaded fallback server when that one cannot run.
#include <cstddef>
#include <cstdint>

#include "server/application.h"

namespace ql::server {

// max(cpu, min(2 * cpu, 16)) network threads for `cpu` logical processors.
unsigned worker_count(unsigned cpu);

// Slow workers (thumbnail decoding) for `cpu` logical processors.
unsigned slow_worker_count(unsigned cpu);

// The most connections open at once under a descriptor limit, leaving the
// descriptors the rest of the process needs (`held_elsewhere`, beyond the
// server's own reserve and its slow workers'); at least one.
std::size_t connection_cap(std::uint64_t descriptor_limit, std::uint64_t held_elsewhere,
                           unsigned slow_workers);

// Runs the pool server on 0.0.0.0:port, or the fallback server when that one
// cannot run; a failure of the fallback propagates to the caller.
// `held_elsewhere`: descriptors the rest of the process keeps open.
void serve(Application& application, std::int64_t port, std::uint64_t held_elsewhere);

}  // namespace ql::server
