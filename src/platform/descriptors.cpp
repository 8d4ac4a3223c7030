#include "platform/descriptors.h"

#include <sys/resource.h>

namespace ql {
namespace {

// What POSIX guarantees when the limit cannot even be read.
constexpr std::uint64_t kAssumedLimit = 256;

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Linux refuses an unlimited hard limit here; the old soft limit then stays.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kAssumedLimit;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace ql
