// The start-up console lines and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.h"

namespace ql::e2e {
namespace {

// Runs the program as a separate process and judges it from outside, by its console lines, exit
// status and port. Tests that expect it to serve use Server::start and can read the output or
// connect at once. Those that expect it to give up use Server::launch and wait for the exit status
// first, so that the output they read is final.
TEST(Startup, PrintsTheStartLineWithPortAndProjectName) {
  TempDir library;
  auto server = Server::start({"SCAN_DIRS=" + library.path(), "PROJECT_NAME=我的 图库"});
  std::string expected =
      "启动 Web 服务器: http://0.0.0.0:" + std::to_string(server->port()) + "/ 项目名称: 我的 图库";
  auto lines = server->output_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << server->output();
}

TEST(Startup, ConfigurationFailurePrintsOneLineAndExitsWithStatusOne) {
  TempDir library;
  std::string missing = library.path() + "/missing";
  auto server = Server::launch(Server::Options{{"SCAN_DIRS=" + missing}});
  EXPECT_EQ(server->wait_exit(kStartTimeout), 1);
  EXPECT_EQ(server->output_lines(),
            std::vector<std::string>{"启动失败: 配置的扫描目录不可访问: ['" + missing + "']"});
}

TEST(Startup, PortBeyondRangeEndsInTheCatchAllWithStatusOne) {
  TempDir library;
  // 70000 is a well-formed number but lies above 65535, the highest TCP port. The scan directory
  // is valid, so the port is the only bad setting.
  auto server = Server::launch(Server::Options{{"SCAN_DIRS=" + library.path(), "PORT=70000"}});
  EXPECT_EQ(server->wait_exit(kStartTimeout), 1);
  auto lines = server->output_lines();
  ASSERT_FALSE(lines.empty());
  // A backward search from position 0 can match only there, so a result of 0 means that the line
  // begins with the prefix.
  EXPECT_EQ(lines.back().rfind("启动失败: ", 0), 0u) << server->output();
  EXPECT_EQ(server->output().find("启动 Web 服务器"), std::string::npos);
}

TEST(Startup, ServesOnAllIpv4Interfaces) {
  TempDir library;
  auto server = Server::start({"SCAN_DIRS=" + library.path()});
  // A second loopback address answers too: the bind is not 127.0.0.1 only.
  RawConnection connection(server->port(), "127.0.0.2");
  ASSERT_TRUE(connection.connected());
  connection.send("GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(connection.read_response(kRequestTimeout).status, 200);
}

}  // namespace
}  // namespace ql::e2e
