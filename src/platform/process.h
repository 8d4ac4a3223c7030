#pragma once
// Other processes: running external commands (always from an argument vector,
// never through a shell), the process table as /proc shows it, signals by process
// id and what this process does on a broken pipe, whether a TCP port could be
// bound now.
#include <chrono>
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

// A write to a pipe or socket whose reader has gone then fails with EPIPE, on
// every thread, instead of ending the process: a console piped into a reader
// that went away, or a client that left in the middle of a file. Called once
// at start, before any thread starts; commands that run_command starts get
// the default back.
void ignore_broken_pipes();

// Sends `signal` (0 probes existence and permission) to one process. False when
// the system refuses. Ids that would address a group or every process (0 and
// below) are refused without a system call.
bool send_signal(int pid, int signal);

// One process, held from the moment it is opened: through a pidfd where the kernel
// has them, signals reach that process or none, even once its id is reused. Where
// pidfds are missing (ENOSYS) it holds the bare id, and signals go by number.
class ProcessHandle {
 public:
  // Never fails: a process already gone gives a handle whose signals all fail.
  static ProcessHandle open(int pid);
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;

  int pid() const { return pid_; }
  // As send_signal, but to this process only.
  bool signal(int signal) const;
  // Waits until every process has ended or `timeout` passed; the whole timeout
  // when one of them is held by its bare id.
  static void wait_for_exit(const std::vector<const ProcessHandle*>& processes,
                            std::chrono::milliseconds timeout);

 private:
  ProcessHandle(int pid, int descriptor, bool gone) : pid_(pid), descriptor_(descriptor), gone_(gone) {}
  int pid_;
  int descriptor_;  // the pidfd; -1 without one
  bool gone_;       // ended before it was opened
};

enum class IpFamily { v4, v6 };

// Binds a fresh TCP socket (address reuse on when the system allows it; no other
// option, so an IPv6 socket keeps the system's dual-stack default) to 0.0.0.0 or ::
// and the port, then closes it. Nothing ever listens. False on any failure.
bool can_bind_wildcard(IpFamily family, uint16_t port);

}  // namespace ql
