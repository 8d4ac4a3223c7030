#pragma once
// Bind tests on the wildcard addresses: whether a TCP port could be bound now.
#include <cstdint>

namespace ql {

enum class IpFamily { v4, v6 };

// Binds a fresh TCP socket (address reuse on when the system allows it; no other
// option, so an IPv6 socket keeps the system's dual-stack default) to 0.0.0.0 or ::
// and the port, then closes it. Nothing ever listens. False on any failure.
bool can_bind_wildcard(IpFamily family, uint16_t port);

}  // namespace ql
