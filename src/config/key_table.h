#pragma once
// The twelve configuration keys and how each one sets its field.
#include <cstdint>
#include <map>
#include <string>

#include "config/partial_config.h"

namespace ql {

// PORT's fallback differs by source: a broken PORT in a file still sets a port.
inline constexpr int64_t kFilePortFallback = 8080;
inline constexpr int64_t kCommandLinePortFallback = 9000;

// Converts the recognised keys (exact, case-sensitive names) of the raw key/value
// pairs of one source; every other key is ignored.
PartialConfig convert_keys(const std::map<std::string, std::string>& values, int64_t port_fallback);

}  // namespace ql
