#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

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
  result.standard_output = read_all(pipe.fds[0]);
  result.exit_status = wait_exit_status(*pid);
  return result;
}

}  // namespace ql
