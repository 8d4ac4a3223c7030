#pragma once
// Signals to other processes, by process id.
namespace ql {

int own_pid();

// Sends `signal` (0 probes existence and permission) to one process. False when
// the system refuses. Ids that would address a group or every process (0 and
// below) are refused without a system call.
bool send_signal(int pid, int signal);

}  // namespace ql
