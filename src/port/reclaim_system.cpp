/*
 * Backs the reclamation interface with the real machine by passing each call to a platform helper
 * or the standard library, keeping no state.
 */
#include "port/reclaim_system.h"

#include <thread>

#include "platform/procfs.h"
#include "platform/signals.h"

namespace ql {

bool OsReclaimSystem::can_bind(IpFamily family, uint16_t port) { return can_bind_wildcard(family, port); }

std::optional<CommandOutput> OsReclaimSystem::run(const std::vector<std::string>& argv) {
  return run_command(argv);
}

bool OsReclaimSystem::signal(int pid, int signal) { return send_signal(pid, signal); }

// The ql:: qualifier is required: unqualified, the name would find this member first and recurse
// without end.
int OsReclaimSystem::own_pid() { return ql::own_pid(); }

std::vector<int> OsReclaimSystem::running_pids() { return ql::running_pids(); }

std::optional<std::string> OsReclaimSystem::process_name(int pid) { return ql::process_name(pid); }

void OsReclaimSystem::wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace ql
