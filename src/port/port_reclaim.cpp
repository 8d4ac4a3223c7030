/*
 * Free functions that each build a short-lived PortReclaimer over the real operating system and
 * forward one call to it.
 */
#include "port/port_reclaim.h"

#include "port/port_reclaimer.h"

namespace ql {
namespace {

PortReclaimer os_reclaimer() {
  // Static, so the system handed over by reference outlives the returned reclaimer.
  static OsReclaimSystem system;
  return PortReclaimer(system, kProgramNames);
}

}  // namespace

bool _ensure_port_free(int64_t port) { return os_reclaimer().ensure_port_free(port); }

bool check_port_available(int64_t port) { return os_reclaimer().check_port_available(port); }

std::vector<int> _find_port_pids(int64_t port) { return os_reclaimer().find_port_pids(port); }

void _kill_pids(const std::vector<int>& pids) { os_reclaimer().kill_pids(pids); }

}  // namespace ql
