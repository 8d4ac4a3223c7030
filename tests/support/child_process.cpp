/*
 * Starts helper processes for tests and reaps them: programs through posix_spawn, and a forked
 * child that listens on a loopback port. Both come back as a ChildProcess, whose cached wait
 * status is what polling, waiting and stopping share. Once a status is stored, the pid is neither
 * signalled nor waited for again.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace ql::testing {
namespace {

// How long a listener child may take to report that it listens.
constexpr int kListenerReadyMs = 5000;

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
  return ChildProcess(pid);
}

uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, which lets bind pick an unused port; getsockname then reads back
  // which one it was.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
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
