// A whole App (configuration, scanned index, watchers, service) built as start-up
// builds it, serving from a pool server, keeping its index current, and then
// destroyed: under the sanitizer trees, with no leak, race or thread left behind.
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "server/pool_server.h"
#include "support/temp_dir.h"
#include "unit/server/loopback_client.h"

namespace ql {
namespace {

using namespace std::chrono_literals;
using server::testing::LoopbackClient;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Polls `done` for a bounded time: a watcher reports a change when its thread gets to it.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(App, IsBuiltServesKeepsItsIndexCurrentAndEndsWithNothingLeft) {
  testing::TempDir library;
  std::ofstream(library.path() + "/harbour.jpg") << "jpeg";
  // A sanitizer's runtime starts a thread of its own with the first thread a
  // program starts: that one is there before the App, and stays.
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();
  {
    ::testing::internal::CaptureStdout();
    auto app = std::make_unique<App>(std::vector<std::string>{"SCAN_DIRS=" + library.path()});
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("目录监听已启动"), std::string::npos) << console;
    EXPECT_EQ(app->descriptors_held(), 2u);

    server::PoolSettings settings;
    settings.address = "127.0.0.1";
    settings.network_threads = 2;
    settings.slow_workers = 1;
    server::PoolServer server(app->service(), settings);
    std::thread serving([&] { server.run(); });

    auto search = [&](const std::string& q) {
      return LoopbackClient(server.port()).get("/api/search?q=" + q);
    };
    server::testing::Reply found = search("harbour");
    EXPECT_EQ(found.status, 200);
    EXPECT_NE(found.body.find("harbour.jpg"), std::string::npos) << found.body;

    std::ofstream(library.path() + "/lighthouse.png") << "png";
    EXPECT_TRUE(
        eventually([&] { return search("lighthouse").body.find("lighthouse.png") != std::string::npos; }));

    server.stop();
    serving.join();
  }
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace ql
