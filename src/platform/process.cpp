/*
 * Starts external commands and collects their output, reads the process table, sends signals,
 * waits for processes to end and probes TCP ports. A command writes into a pipe that is drained
 * before its exit status is collected. Signals sent through a handle go by pidfd, or by plain
 * process id when no pidfd was obtained. The descriptors opened directly here are close-on-exec,
 * so a command started meanwhile does not inherit them.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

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

// Reaps the child, so its id must not be waited for again. An exit code of 3 comes back as 3,
// while -1 stands both for an end by signal and for a failed wait.
int wait_exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<pid_t> spawn_with_stdout(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe was made close-on-exec, so only this duplicate reaches the command.
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  // An ignored signal stays ignored across exec: the command gets SIGPIPE's
  // default back, as a command started from a shell has it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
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
  // The parent's write end must be closed before reading, or the pipe would never report its end.
  // The -1 keeps the destructor from closing a number that may by then belong to another
  // descriptor.
  pipe.fds[1] = -1;
  CommandOutput result;
  // A failed read keeps what came: the child must still be waited for.
  result.standard_output = read_to_end(pipe.fds[0]).bytes;
  // Waiting comes after reading: a command that fills the pipe blocks until it is drained, and
  // waiting first would then hang both sides.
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

void ignore_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool send_signal(int pid, int signal) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

// The result has one of three states: a pidfd is held, the process is known to be gone, or only
// the bare id is left. Of the system call's errors only ESRCH counts as gone; the others fall back
// to the id.
ProcessHandle ProcessHandle::open(int pid) {
  if (pid <= 0) return ProcessHandle(pid, -1, true);
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) return ProcessHandle(pid, static_cast<int>(fd), false);  // pidfds are close-on-exec
  if (errno == ESRCH) return ProcessHandle(pid, -1, true);
  return ProcessHandle(pid, -1, false);  // no pidfds here (ENOSYS), or none to spare: by number
}

ProcessHandle::~ProcessHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), descriptor_(other.descriptor_), gone_(other.gone_) {
  // Ownership moves with the number; otherwise both destructors would close it.
  other.descriptor_ = -1;
}

bool ProcessHandle::signal(int signal) const {
  // The bare id is not tried for a process already gone, since the system may have given it to
  // another one.
  if (gone_) return false;
  if (descriptor_ < 0) return send_signal(pid_, signal);
  return ::syscall(SYS_pidfd_send_signal, descriptor_, signal, nullptr, 0) == 0;
}

void ProcessHandle::wait_for_exit(const std::vector<const ProcessHandle*>& processes,
                                  std::chrono::milliseconds timeout) {
  std::vector<pollfd> waiting;
  for (const ProcessHandle* process : processes) {
    if (process->gone_) continue;
    // A bare id has no descriptor to poll, so a single one turns the whole wait into a sleep.
    if (process->descriptor_ < 0) {
      std::this_thread::sleep_for(timeout);
      return;
    }
    waiting.push_back({process->descriptor_, POLLIN, 0});
  }
  // The deadline is fixed once, so several exits do not stretch the wait: with a timeout of 500 ms
  // and one exit after 200 ms, the next poll gets at most 300 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!waiting.empty()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    // After an interruption the entries still waiting carry no events, so none is erased and the
    // loop polls again with the time left.
    if (ready < 0 && errno != EINTR) return;
    // A pidfd turns readable when its process ends.
    std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
  }
}

// The answer holds only for the moment of the call, as another program can take the port once the
// socket is closed. For port 0 the system picks a free port itself, so no particular number is
// tested.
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

}  // namespace ql
