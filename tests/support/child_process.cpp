#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ql::testing {
namespace {

// How long a listener child may take to report that it listens.
constexpr int kListenerReadyMs = 5000;

// One lock file per port handed out, shared by every test process on the machine.
constexpr char kPortLockDir[] = "/tmp/quartzLens-test-ports";
// Ports drawn before giving up: only a machine with nearly every port taken runs out.
constexpr int kPortDraws = 2000;
// Where the system's outgoing connections take their ports when it does not say.
constexpr std::pair<int, int> kDefaultEphemeralRange{32768, 60999};
constexpr int kLowestUnprivilegedPort = 1024;
// The range drawn from: at most this many ports, at least the smaller figure.
constexpr int kPortRangeSpan = 16384;
constexpr int kSmallestPortRange = 4096;

std::pair<int, int> ephemeral_range() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  std::pair<int, int> range;
  if (in >> range.first >> range.second && range.first <= range.second) return range;
  return kDefaultEphemeralRange;
}

// Ports outside the range that the system takes outgoing connections' ports from:
// a test's client connection can never be given a port chosen for a server.
std::pair<int, int> server_port_range() {
  auto [low, high] = ephemeral_range();
  if (low - kLowestUnprivilegedPort >= kSmallestPortRange)
    return {std::max(kLowestUnprivilegedPort, low - kPortRangeSpan), low - 1};
  return {high + 1, std::min(65535, high + kPortRangeSpan)};
}

// Nothing at all holds the port: no listener, no connection, nothing in TIME_WAIT.
bool unused(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// The port's lock file, locked: its descriptor, or -1 when another process holds it.
int lock_port(uint16_t port) {
  if (::mkdir(kPortLockDir, 01777) == 0) ::chmod(kPortLockDir, 01777);  // other users' tests too
  std::string path = std::string(kPortLockDir) + "/" + std::to_string(port);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // Gives up the pid, so that the destructor of the moved-from object does not kill the child that
  // now belongs here.
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

void ChildProcess::stop() {
  // A child that has not been reaped keeps its pid reserved even after it ended, so the signal
  // cannot hit a newer process with the same number.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
  }
}

bool ChildProcess::poll_status() const {
  if (status_) return true;
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

std::optional<int> ChildProcess::wait_status(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The status is polled before the deadline is checked, so a zero timeout still looks once and
  // the last sleep is followed by one more look.
  while (!poll_status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::optional<int> ChildProcess::wait_for_end() {
  std::optional<int> status = wait_status(kEndTimeout);
  if (!status) return std::nullopt;
  // The exit code is dropped: a child that calls exit(3) gives 0, one ended by SIGKILL gives 9.
  return WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
}

ChildProcess spawn(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0) return ChildProcess();
  ChildProcess child(pid);
  // posix_spawn returns while the kernel may still be setting up the new program: its
  // name is set, its command line not yet, and a search by command line (pgrep -f)
  // then matches the name instead. Wait until the command line is there.
  for (auto deadline = std::chrono::steady_clock::now() + kEndTimeout;
       std::chrono::steady_clock::now() < deadline && child.running();) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.get() != std::char_traits<char>::eof()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return child;
}

uint16_t free_loopback_port() {
  static std::mutex mutex;
  static std::mt19937 draw{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  auto [low, high] = server_port_range();
  std::uniform_int_distribution<int> ports(low, high);
  for (int i = 0; i < kPortDraws; ++i) {
    auto port = static_cast<uint16_t>(ports(draw));
    if (!unused(port)) continue;
    int lock = lock_port(port);
    // The lock is held until this process ends (its descriptor stays open).
    if (lock >= 0 && unused(port)) return port;
    if (lock >= 0) ::close(lock);
  }
  throw std::runtime_error("no free port in " + std::to_string(low) + "-" + std::to_string(high));
}

ChildProcess start_listener(uint16_t port, bool ignore_term) {
  int ready[2];
  if (::pipe(ready) != 0) return ChildProcess();
  pid_t pid = ::fork();
  // The child stays in this block until a signal ends it, so it never returns into the test code
  // it was forked from.
  if (pid == 0) {
    ::close(ready[0]);
    // Set before readiness is reported, so a SIGTERM sent as soon as the parent returns is already
    // ignored.
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    char ok =
        (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 4) == 0)
            ? '1'
            : '0';
    (void)!::write(ready[1], &ok, 1);
    ::alarm(kChildLifetimeSeconds);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ChildProcess child(pid);
  pollfd wait_ready{ready[0], POLLIN, 0};
  char ok = '0';
  // With the parent's write end closed, a child that dies before reporting causes end-of-file:
  // poll returns 1, read returns 0, and the call fails without waiting out the timeout.
  if (pid < 0 || ::poll(&wait_ready, 1, kListenerReadyMs) != 1 || ::read(ready[0], &ok, 1) != 1 ||
      ok != '1') {
    ::close(ready[0]);
    return ChildProcess();  // the failed child (if any) is stopped by `child`
  }
  ::close(ready[0]);
  return child;
}

}  // namespace ql::testing
