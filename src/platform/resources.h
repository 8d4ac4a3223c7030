#pragma once
// What this process draws from the system: its memory figures and how its
// allocator returns memory, its budget of open descriptors, the priority of its
// threads, and the clock it measures ages and waits with.
#include <chrono>
#include <cstdint>
#include <optional>

namespace ql {

// Resident set size in bytes, from /proc/self/statm.
std::optional<int64_t> resident_memory_bytes();
// Peak resident set size in bytes, from the resource usage.
std::optional<int64_t> peak_resident_bytes();

// Has the allocator map every large block (1 MB and more) apart from its
// arenas, so that freeing one returns it to the system at once. Otherwise glibc
// raises that bound as large blocks are freed, up to 32 MB, and the arena of
// each thread that decoded a large picture keeps tens of MB it no longer uses.
// Called once at start, before any thread starts.
void return_large_blocks_to_system();

// Raises the soft limit on open descriptors to the hard one, so the service may
// use all that the system grants it.
void raise_descriptor_limit();
// The soft limit in force.
std::uint64_t descriptor_limit();

// The logical processors this process may run on: those of its affinity mask
// (a cpuset or taskset leaves it fewer than the machine has), else the machine's
// count; 0 when neither can be told.
unsigned usable_processors();

// The calling thread gives way to the process's other threads whenever both
// want a processor, yet runs at full speed when they are idle: for bulk work
// (decoding) that must not delay the threads that answer at once.
void lower_thread_priority();

// Time since boot, which never jumps with the wall clock and keeps counting while
// the machine sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::milliseconds now() const = 0;
};

// CLOCK_BOOTTIME.
const Clock& boot_clock();

}  // namespace ql
