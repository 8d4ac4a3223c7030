#include "platform/memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ql {
namespace {

// Opened once and re-read from the start: the scan asks for the figure per file,
// and one pread is far cheaper than open, read and close each time.
int statm_fd() {
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

std::optional<int64_t> resident_memory_bytes() {
  int fd = statm_fd();
  if (fd < 0) return std::nullopt;
  char buffer[128];
  ssize_t n;
  do {
    n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // Fields: total program size, then resident pages.
  char* end = nullptr;
  std::strtoll(buffer, &end, 10);
  char* resident_end = nullptr;
  long long pages = std::strtoll(end, &resident_end, 10);
  if (resident_end == end) return std::nullopt;
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return std::nullopt;
  return static_cast<int64_t>(pages) * page_size;
}

std::optional<int64_t> peak_resident_bytes() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
#ifdef __APPLE__
  return static_cast<int64_t>(usage.ru_maxrss);  // bytes on macOS
#else
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // kilobytes elsewhere
#endif
}

}  // namespace ql
