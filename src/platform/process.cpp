#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/filesystem.h"
#include "util/text.h"

extern char** environ;

namespace ql {
namespace {

// Closes both ends unless released; keeps the error paths short.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

int wait_exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<pid_t> spawn_with_stdout(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe was made close-on-exec, so only this duplicate reaches the command.
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

std::optional<int> parse_pid(std::string_view name) {
  std::optional<int> pid = parse_whole<int>(name);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

bool bind_to(int fd, IpFamily family, uint16_t port) {
  if (family == IpFamily::v4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

std::optional<CommandOutput> run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  Pipe pipe;
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) return std::nullopt;
  std::optional<pid_t> pid = spawn_with_stdout(argv, pipe.fds[1]);
  if (!pid) return std::nullopt;
  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  CommandOutput result;
  // A failed read keeps what came: the child must still be waited for.
  result.standard_output = read_to_end(pipe.fds[0]).bytes;
  result.exit_status = wait_exit_status(*pid);
  return result;
}

std::vector<int> running_pids() {
  std::vector<int> pids;
  std::vector<DirEntry> entries;
  list_directory("/proc", false, entries);  // nothing listed: no process to name
  for (const DirEntry& entry : entries)
    if (std::optional<int> pid = parse_pid(entry.name)) pids.push_back(*pid);
  return pids;
}

std::optional<std::string> process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name)) return std::nullopt;
  return name;
}

int own_pid() { return static_cast<int>(::getpid()); }

bool send_signal(int pid, int signal) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

bool can_bind_wildcard(IpFamily family, uint16_t port) {
  int fd = ::socket(family == IpFamily::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  // Without address reuse a port in TIME_WAIT would look occupied; a refusal is tolerated.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  bool bound = bind_to(fd, family, port);
  ::close(fd);
  return bound;
}

bool peer_has_closed(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace ql
