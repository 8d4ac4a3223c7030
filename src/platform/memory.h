#pragma once
// Memory figures of the own process.
#include <cstdint>
#include <optional>

namespace ql {

// Resident set size in bytes, from /proc/self/statm.
std::optional<int64_t> resident_memory_bytes();
// Peak resident set size in bytes, from the resource usage.
std::optional<int64_t> peak_resident_bytes();

}  // namespace ql
