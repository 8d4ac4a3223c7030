// The start-up sequence seen from outside: the order of its stages, and how it frees
// (or fails to free) a port that another process holds.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/harness.h"

extern char** environ;

namespace ql::e2e {
namespace {

namespace fs = std::filesystem;

// Reclamation waits 2.5 s at most, plus its external commands on a loaded machine.
constexpr std::chrono::seconds kExitTimeout{60};
// How often a test looks again at a process's output, state or port.
constexpr std::chrono::milliseconds kPollInterval{20};
// How long a helper process may take to be ready (bound, or its command line set).
constexpr std::chrono::seconds kHelperTimeout{10};
// Backlog of the test's own port holder; nothing ever connects to it.
constexpr int kHolderBacklog = 4;

constexpr char kScanLinePrefix[] = "已加入搜索的图片数量: ";
constexpr char kWatchLine[] = "目录监听已启动";
constexpr char kStartLinePrefix[] = "启动 Web 服务器: ";

struct Account {
  uid_t uid;
  gid_t gid;
};

// An account without privileges that the test may switch to: only when it runs as root.
std::optional<Account> unprivileged_account() {
  if (::geteuid() != 0) return std::nullopt;
  passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid};
}

void open_to_others(const std::string& path) {
  using fs::perms;
  fs::permissions(path, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                            perms::others_exec);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Position of the first line that starts with `prefix`; the line count when none does.
size_t line_index(const std::vector<std::string>& lines, const std::string& prefix) {
  auto found = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return static_cast<size_t>(found - lines.begin());
}

bool accepts_connections(int port) { return RawConnection(port).connected(); }

template <typename Predicate>
bool wait_until(std::chrono::milliseconds timeout, Predicate done) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

std::string start_line(int port, const std::string& project_name) {
  return std::string(kStartLinePrefix) + "http://0.0.0.0:" + std::to_string(port) +
         "/ 项目名称: " + project_name;
}

std::string describe_status(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

// A process started by the test with its standard output and error in files, so that what
// it printed before a later effect (a bound port) is readable as soon as that effect is seen.
// The destructor kills only this pid and reaps it.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::optional<Account> account = std::nullopt;  // run as this user; none: the test's own
  };

  explicit Process(Options options) {
    open_to_others(files_.path());  // the working directory of a process of another user
    int out = open_log("out");
    int err = open_log("err");
    std::vector<char*> argv;
    for (std::string& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> plain_env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                          "HOME=/nonexistent"};
    std::vector<char*> envp;
    for (std::string& entry : plain_env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char** env = options.account ? envp.data() : environ;
    pid_t pid = ::fork();
    if (pid == 0) exec_child(out, err, options.account, argv.data(), env);
    ::close(out);
    ::close(err);
    if (pid < 0) throw std::runtime_error("fork failed");
    child_ = testing::ChildProcess(pid);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return child_.pid(); }
  std::string out() const { return read_all(files_.path() + "/out"); }
  std::string err() const { return read_all(files_.path() + "/err"); }
  std::string report() const { return "stdout:\n" + out() + "stderr:\n" + err(); }

  bool running() { return child_.running(); }

  // The wait status once the process has ended; none when it still runs at the time-out.
  std::optional<int> wait_end(std::chrono::milliseconds timeout) { return child_.wait_status(timeout); }

  // Waits until it prints its start line and its port accepts connections.
  bool wait_serving(int port) {
    return wait_until(kStartTimeout,
                      [&] {
                        return !running() || (out().find(kStartLinePrefix) != std::string::npos &&
                                              accepts_connections(port));
                      }) &&
           running();
  }

 private:
  int open_log(const std::string& name) const {
    int fd = ::open((files_.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create log " + name);
    return fd;
  }

  // Runs in the forked child: only async-signal-safe calls until exec.
  [[noreturn]] void exec_child(int out, int err, std::optional<Account> account, char** argv, char** env) {
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
    if (::chdir(files_.path().c_str()) != 0) ::_exit(126);
    if (account &&
        (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0))
      ::_exit(126);
    ::execve(argv[0], argv, env);
    ::_exit(127);
  }

  TempDir files_;
  testing::ChildProcess child_;
};

// A listener on 0.0.0.0:port in a forked child of the test, running as the test's user.
// The destructor kills only this pid and reaps it.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) hold(port, ready[1]);
    child_ = testing::ChildProcess(pid);
    ::close(ready[1]);
    char answer = 0;
    pollfd pfd{ready[0], POLLIN, 0};
    bool answered = pid > 0 && ::poll(&pfd, 1, static_cast<int>(kHelperTimeout.count() * 1000)) == 1 &&
                    ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    listening_ = answered && answer == '1';
  }

  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool listening() const { return listening_; }
  bool running() const { return child_.running(); }

 private:
  // Runs in the forked child: only async-signal-safe calls, and it never returns.
  [[noreturn]] static void hold(int port, int ready) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd, kHolderBacklog) == 0;
    // The IPv6 wildcard too, so the port stays taken where IPv6 sockets do not cover IPv4.
    int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_any;
    addr6.sin6_port = htons(static_cast<uint16_t>(port));
    if (fd6 >= 0 && ::bind(fd6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0)
      ::listen(fd6, kHolderBacklog);
    char answer = ok ? '1' : '0';
    if (::write(ready, &answer, 1) != 1 || !ok) ::_exit(1);
    for (;;) ::pause();
  }

  testing::ChildProcess child_;
  bool listening_ = false;
};

bool command_line_mentions(pid_t pid, const std::string& text) {
  std::string command_line = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  return command_line.find(text) != std::string::npos;
}

TEST(StartupSequence, StagesRunInOrderAndNothingAnswersBeforeTheStartLine) {
  TempDir library;
  library.write_file("a.jpg", "1");
  library.write_file("sub/b.png", "2");
  library.write_file("notes.txt", "3");
  int port = free_loopback_port();
  Process server(
      {{QL_BINARY, "SCAN_DIRS=" + library.path(), "PORT=" + std::to_string(port), "PROJECT_NAME=相册 一"}});

  // The output file already holds every line printed before the server bound its port.
  std::optional<std::string> output_at_first_answer;
  wait_until(kStartTimeout, [&] {
    if (accepts_connections(port)) output_at_first_answer = server.out();
    return output_at_first_answer || !server.running();
  });
  ASSERT_TRUE(output_at_first_answer) << "port " << port << " never answered; " << server.report();

  std::vector<std::string> lines = split_lines(*output_at_first_answer);
  size_t scan = line_index(lines, kScanLinePrefix);
  size_t watch = line_index(lines, kWatchLine);
  size_t start = line_index(lines, start_line(port, "相册 一"));
  ASSERT_LT(start, lines.size()) << "answered before the start line; " << server.report();
  EXPECT_LT(scan, watch) << server.report();
  EXPECT_LT(watch, start) << server.report();
  ASSERT_LT(scan, lines.size()) << server.report();
  EXPECT_EQ(
      lines[scan].rfind(std::string(kScanLinePrefix) + "2 / 扫描文件总数: 3 / 总数据量大小: 0.00 MB / ", 0),
      0u)
      << lines[scan];
  EXPECT_EQ(HttpClient(port).get("/api/config").status, 200) << server.report();
}

TEST(StartupSequence, SecondInstanceOnTheSamePortEndsTheFirstAndServes) {
  TempDir library;
  int port = free_loopback_port();
  std::vector<std::string> argv = {QL_BINARY, "SCAN_DIRS=" + library.path(), "PORT=" + std::to_string(port),
                                   "PROJECT_NAME=图库"};
  Process first({argv});
  ASSERT_TRUE(first.wait_serving(port)) << "first instance: " << first.report();

  Process second({argv});
  ASSERT_TRUE(second.wait_serving(port)) << "second instance: " << second.report();
  std::optional<int> first_status = first.wait_end(kExitTimeout);
  ASSERT_TRUE(first_status) << "the first instance still runs";
  // It installs no signal handlers, so the SIGTERM sent first ends it.
  EXPECT_TRUE(WIFSIGNALED(*first_status) && WTERMSIG(*first_status) == SIGTERM)
      << describe_status(first_status);
  EXPECT_EQ(split_lines(second.out()).back(), start_line(port, "图库")) << second.report();
  EXPECT_EQ(HttpClient(port).get("/api/config").status, 200) << second.report();
  EXPECT_TRUE(second.running());
}

TEST(StartupSequence, PortThatCannotBeFreedEndsWithStatusOneAndSparesNamesakes) {
  std::optional<Account> account = unprivileged_account();
  if (!account) GTEST_SKIP() << "needs root: the program runs as nobody beside a holder it may not signal";
  Install install;  // the build tree need not be reachable by nobody
  open_to_others(install.root().path());
  TempDir library;
  library.write_file("a.jpg", "1");
  open_to_others(library.path());
  int port = free_loopback_port();
  PortHolder holder(port);
  ASSERT_TRUE(holder.listening()) << "could not hold port " << port;
  // Same user as the program, so only its process name keeps it alive.
  Process namesake({{"/usr/bin/python3", "-c", "import time; time.sleep(120)", "quartzLens"}, account});
  ASSERT_TRUE(wait_until(kHelperTimeout, [&] { return command_line_mentions(namesake.pid(), "quartzLens"); }))
      << namesake.report();

  Process server(
      {{install.binary(), "SCAN_DIRS=" + library.path(), "PORT=" + std::to_string(port)}, account});
  std::optional<int> status = server.wait_end(kExitTimeout);
  ASSERT_TRUE(status) << server.report();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_status(status) << "\n"
                                                               << server.report();
  std::vector<std::string> lines = split_lines(server.out());
  ASSERT_FALSE(lines.empty()) << server.report();
  EXPECT_EQ(lines.back(), "端口 " + std::to_string(port) + " 已被占用，结束占用进程失败。")
      << server.report();
  EXPECT_EQ(line_index(lines, kStartLinePrefix), lines.size()) << server.report();
  // The port is examined only after the scan and the start of watching.
  EXPECT_LT(line_index(lines, kScanLinePrefix), line_index(lines, kWatchLine)) << server.report();
  EXPECT_LT(line_index(lines, kWatchLine), lines.size() - 1) << server.report();
  EXPECT_TRUE(holder.running());
  EXPECT_TRUE(namesake.running()) << "a process that merely mentions the name was ended: "
                                  << describe_status(namesake.wait_end(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace ql::e2e
