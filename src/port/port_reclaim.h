#pragma once
#include <cstdint>
#include <vector>

namespace ql {

// True when the port can be bound at the end, after freeing it if need be.
// Throws for a port number no socket address can hold (above 65535).
bool _ensure_port_free(int64_t port);

bool check_port_available(int64_t port);
std::vector<int> _find_port_pids(int64_t port);
void _kill_pids(const std::vector<int>& pids);

}  // namespace ql
