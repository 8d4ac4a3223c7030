#pragma once
// Processes a test starts, stopped by their id when the test ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ql::testing {

// Long enough to outlive any test; short enough that nothing lingers if a test is killed.
constexpr int kChildLifetimeSeconds = 60;
// A child that does not end within this bound counts as still running.
constexpr std::chrono::seconds kEndTimeout{10};

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid = -1) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool running() { return !poll_status(); }

  // The signal that ended the child, 0 when it exited, nothing when still running after the bound.
  std::optional<int> wait_for_end() {
    auto deadline = std::chrono::steady_clock::now() + kEndTimeout;
    while (!poll_status() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!status_) return std::nullopt;
    return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
  }

 private:
  bool poll_status() {
    if (status_) return true;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  pid_t pid_;
  std::optional<int> status_;
};

// Starts `path` with `argv` (argv[0] included) directly, without a shell.
inline ChildProcess spawn(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0) return ChildProcess();
  return ChildProcess(pid);
}

// A port on the loopback address that nothing used a moment ago.
inline uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A child listening on 127.0.0.1:port; it reports readiness before the call returns.
inline ChildProcess start_listener(uint16_t port, bool ignore_term) {
  int ready[2];
  if (::pipe(ready) != 0) return ChildProcess();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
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
  if (pid < 0 || ::poll(&wait_ready, 1, 5000) != 1 || ::read(ready[0], &ok, 1) != 1 || ok != '1') {
    ::close(ready[0]);
    return ChildProcess();  // the failed child (if any) is stopped by `child`
  }
  ::close(ready[0]);
  return child;
}

}  // namespace ql::testing
