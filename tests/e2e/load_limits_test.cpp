// The real binary under a small descriptor budget: it raises its soft limit to
// the hard one, and silent connections beyond its connection cap give way to a
// real client while the watcher keeps the index current.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Started through prlimit, which sets the limits and then runs the binary in its place.
std::unique_ptr<Server> start_with_limit(const std::string& nofile, const std::vector<std::string>& args) {
  Server::Options options;
  options.binary = "/usr/bin/prlimit";
  options.args = {"--nofile=" + nofile, QL_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return Server::start(options);
}

// The "Max open files" soft and hard limits of a process.
std::string open_files_limits(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

TEST(LoadLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  TempDir library;
  auto server = start_with_limit("256:4096", {"SCAN_DIRS=" + library.path()});
  EXPECT_EQ(open_files_limits(server->pid()), "4096 4096");
}

TEST(LoadLimits, SilentConnectionsBeyondTheCapDoNotLockOutAClientNorTheWatcher) {
  // 256 descriptors leave room for a hundred connections at most: three times as
  // many silent ones would exhaust them without the cap.
  constexpr int kSilentConnections = 300;
  TempDir library;
  library.write_file("cats/tom.jpg", "x");
  auto server = start_with_limit("256:256", {"SCAN_DIRS=" + library.path()});
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < kSilentConnections; ++i)
    silent.push_back(std::make_unique<RawConnection>(server->port()));

  HttpClient client(server->port());
  auto res = client.get("/api/config");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.json()["code"], 200) << res.body;

  library.write_file("cats/felix.jpg", "x");
  bool indexed = false;
  for (auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
       !indexed && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
    indexed = client.get("/api/search?q=felix").json()["data"]["total"] == 1;
  EXPECT_TRUE(indexed);
}

}  // namespace
}  // namespace ql::e2e
