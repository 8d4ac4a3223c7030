#include "platform/resources.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace ql {
namespace {

// Opened once and re-read from the start: the scan asks for the figure per file,
// and one pread is far cheaper than open, read and close each time.
int statm_fd() {
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  return fd;
}

// What POSIX guarantees when the limit cannot even be read.
constexpr std::uint64_t kAssumedLimit = 256;

// Ten nice steps weigh about a tenth of a normal thread: a waking network thread
// takes the processor at once, a busy worker keeps the rest.
constexpr int kBackgroundNiceSteps = 10;

class BootClock : public Clock {
 public:
  std::chrono::milliseconds now() const override {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(ts.tv_nsec));
  }
};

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
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

void return_large_blocks_to_system() {
#ifdef M_MMAP_THRESHOLD
  // Far below a large picture's decode buffers (tens of MB), above what a
  // search or a small decode allocates and frees on every request (a mapping
  // costs page faults and the process's mapping lock). Setting it also stops
  // glibc from raising it as large blocks are freed.
  constexpr int kLargeBlockBytes = 1 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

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

unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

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

const Clock& boot_clock() {
  static const BootClock clock;
  return clock;
}

}  // namespace ql
