// Standard output and error into a pipe whose reader leaves right after the
// start line, as with `quartzLens | head -n 4`, a log reader that was stopped
// or a terminal that went away: every later console line fails to be written,
// whichever thread writes it, and the service goes on serving.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

constexpr char kPassword[] = "s3cret";
constexpr char kForm[] = "application/x-www-form-urlencoded";
// Inside a user namespace of its own the test may lower the inotify watch limit
// for the server alone; the library's two directories take it all.
constexpr int kWatchLimit = 2;
constexpr char kUnshare[] = "/usr/bin/unshare";

// Whether this machine lets a process make a user namespace of its own and set
// its watch limit there.
bool watch_limit_can_be_lowered() {
  ::ql::testing::ChildProcess probe = ::ql::testing::spawn(
      kUnshare, {kUnshare, "-U", "-r", "/bin/sh", "-c", "echo 1 > /proc/sys/user/max_inotify_watches"});
  if (probe.pid() <= 0) return false;
  std::optional<int> status = probe.wait_status(kRequestTimeout);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
       !done() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  return done();
}

TEST(ClosedOutput, EveryKindOfThreadWritesIntoAPipeWithoutAReaderAndTheServiceGoesOn) {
  TempDir library;
  library.write_file("cats/tom.jpg", "x");
  std::vector<std::string> args{"SCAN_DIRS=" + library.path(), std::string("ACCESS_PASSWORD=") + kPassword,
                                "PORT=" + std::to_string(free_loopback_port())};
  Server::Options options;
  options.output_closed_after_start = true;
  bool limited = watch_limit_can_be_lowered();
  if (limited) {
    options.binary = kUnshare;
    std::vector<std::string> wrapped{
        "-U",
        "-r",
        "/bin/sh",
        "-c",
        "echo " + std::to_string(kWatchLimit) + " > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"",
        QL_BINARY};
    args.insert(args.begin(), wrapped.begin(), wrapped.end());
  } else {
    std::cout << "no user namespace here: the watch limit is not provoked\n";
  }
  options.args = args;
  auto server = Server::start(options);
  HttpClient client(server->port());
  auto still_serving = [&](const std::string& after) {
    EXPECT_TRUE(server->running()) << "ended after " << after;
    EXPECT_EQ(client.get("/api/config").json()["code"], 200) << "after " << after;
  };

  // The network threads: a refused Host and a failed login each write a notice.
  EXPECT_EQ(client.get("/api/config", {{"Host", "rebind.attacker.example"}}).status, 403);
  still_serving("a refused Host");
  EXPECT_NE(client.post("/api/login", "password=wrong", kForm).json()["code"], 200);
  still_serving("a failed login");
  ASSERT_EQ(client.post("/api/login", std::string("password=") + kPassword, kForm).json()["code"], 200);

  // The watcher's thread: a new directory is beyond the watch limit, which it
  // reports before it turns to polling; the file in it shows that it went on.
  library.write_file("dogs/rex.jpg", "x");
  EXPECT_TRUE(eventually([&] {
    return !server->running() || client.get("/api/search?q=rex").json()["data"]["total"] == 1;
  })) << (limited ? "watch limit lowered" : "watch limit as it is");
  still_serving(limited ? "the watch-limit notice" : "a change in the library");
  // A thumbnail on a slow worker, which says nothing but is answered.
  EXPECT_EQ(client.get("/thumb/0/cats/tom.jpg").status, 200);
  still_serving("a thumbnail");
}

}  // namespace
}  // namespace ql::e2e
