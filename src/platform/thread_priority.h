#pragma once
// Scheduling priority of the calling thread.

namespace ql {

// The calling thread gives way to the process's other threads whenever both
// want a processor, yet runs at full speed when they are idle: for bulk work
// (decoding) that must not delay the threads that answer at once.
void lower_thread_priority();

}  // namespace ql
