#pragma once
// Other processes: running external commands (always from an argument vector,
// never through a shell), the process table as /proc shows it, signals by process
// id, whether a TCP port could be bound now, and whether a connected peer is gone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ql {

struct CommandOutput {
  int exit_status = 0;  // the exit code; -1 when the command ended by a signal
  std::string standard_output;
};

// Runs argv[0] (looked up on PATH) with argv, waits for its end and returns its
// captured standard output. Standard input and standard error are inherited.
// Nothing when the command cannot be started (missing, not executable).
std::optional<CommandOutput> run_command(const std::vector<std::string>& argv);

// Ids of the processes that exist now, in no particular order.
std::vector<int> running_pids();

// The process name (/proc/<pid>/comm without its newline; the kernel keeps at most
// 15 bytes of it). Nothing when the process is gone or cannot be looked at.
std::optional<std::string> process_name(int pid);

int own_pid();

// Sends `signal` (0 probes existence and permission) to one process. False when
// the system refuses. Ids that would address a group or every process (0 and
// below) are refused without a system call.
bool send_signal(int pid, int signal);

enum class IpFamily { v4, v6 };

// Binds a fresh TCP socket (address reuse on when the system allows it; no other
// option, so an IPv6 socket keeps the system's dual-stack default) to 0.0.0.0 or ::
// and the port, then closes it. Nothing ever listens. False on any failure.
bool can_bind_wildcard(IpFamily family, uint16_t port);

// Whether the other end of the connected socket `fd` has closed or reset it,
// asked without waiting and without reading anything: a request it sent can
// no longer be answered usefully.
bool peer_has_closed(int fd);

}  // namespace ql
