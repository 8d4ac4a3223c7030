#pragma once
// The process's budget of open descriptors.
#include <cstdint>

namespace ql {

// Raises the soft limit on open descriptors to the hard one, so the service may
// use all that the system grants it.
void raise_descriptor_limit();
// The soft limit in force.
std::uint64_t descriptor_limit();

}  // namespace ql
