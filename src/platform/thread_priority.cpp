#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace ql {
namespace {

// Ten nice steps weigh about a tenth of a normal thread: a waking network thread
// takes the processor at once, a busy worker keeps the rest.
constexpr int kBackgroundNiceSteps = 10;

}  // namespace

void lower_thread_priority() {
#ifdef __linux__
  // On Linux the nice value is per thread, addressed by its thread id.
  id_t thread = static_cast<id_t>(::gettid());
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, thread,
                current + kBackgroundNiceSteps);  // best effort: a refusal changes nothing
#endif
}

}  // namespace ql
