#pragma once
// Processes a test starts, stopped by their id when the test is done with them,
// and the loopback ports they listen on.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ql::testing {

// Long enough to outlive any test; short enough that nothing lingers if a test is killed.
constexpr int kChildLifetimeSeconds = 60;
// A child that does not end within this bound counts as still running.
constexpr std::chrono::seconds kEndTimeout{10};

// Owns one child process: SIGKILL to this pid and a reap at the end, unless it
// has ended and been reaped already.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid = -1) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  // Stops the child held so far, then takes over the other one.
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !poll_status(); }
  // Kills and reaps the child now (nothing when it has ended already).
  void stop();

  // The wait status once the child has ended; nothing when it still runs after `timeout`.
  std::optional<int> wait_status(std::chrono::milliseconds timeout);
  // The signal that ended the child, 0 when it exited, nothing when still running after kEndTimeout.
  std::optional<int> wait_for_end();

 private:
  bool poll_status() const;

  pid_t pid_;
  mutable std::optional<int> status_;
};

// Starts `path` with `argv` (argv[0] included) directly, without a shell, and returns
// once the new program shows its command line; an empty ChildProcess when it cannot
// be started.
ChildProcess spawn(const std::string& path, const std::vector<std::string>& argv);

// A port that nothing uses, for a server of the test to bind (on loopback or on every
// address). It lies outside the system's range for outgoing connections, and no other
// test process on the machine is given it while this one runs: a server starting on
// it finds it free, and never turns to ending other programs to free it.
uint16_t free_loopback_port();

// A child listening on 127.0.0.1:port; it reports readiness before the call
// returns (an empty ChildProcess when it could not listen).
ChildProcess start_listener(uint16_t port, bool ignore_term);

}  // namespace ql::testing
