/*
 * Wraps getpid and kill, turning away ids that kill would treat as groups.
 */
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

namespace ql {

int own_pid() { return static_cast<int>(::getpid()); }

bool send_signal(int pid, int signal) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

}  // namespace ql
