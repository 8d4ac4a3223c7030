// Many clients at once against the real pool server while the index changes. Under
// ThreadSanitizer (label tsan) this is where races between requests would show.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "config/load_config.h"
#include "index/file_indexer.h"
#include "platform/paths.h"
#include "server/pool_server.h"
#include "support/temp_dir.h"
#include "web/login_throttle.h"
#include "web/service.h"

namespace ql::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;

// The space is deliberate work for the form decoder: the users below send it as '+'.
constexpr const char* kPassword = "s3cret Pass";
// Bounds every exchange, so a stuck server fails the test instead of hanging it.
constexpr int kExchangeTimeoutSeconds = 20;
// Fewer than the five client threads of the main test, so requests also have to share server
// threads.
constexpr unsigned kServerThreads = 4;

// set_cookie holds just the name=value pair, ready to be sent back as a Cookie header, and is
// empty when the response set none.
struct Reply {
  unsigned status = 0;
  std::string set_cookie;
  json envelope;
};

// One request on a connection of its own, sent from the loopback address `from`.
Reply exchange(uint16_t port, const std::string& from, http::verb method, const std::string& target,
               const std::string& cookie = "", const std::string& form = "") {
  // Each call has its own io_context and socket, so many threads can run exchanges at once without
  // sharing anything here.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  // Binding before connecting fixes the source address the server sees, which lets the clients on
  // one machine count as different addresses. Port 0 lets the system pick a free port.
  socket.bind({asio::ip::make_address(from), 0});
  timeval tv{kExchangeTimeoutSeconds, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  socket.connect({asio::ip::address_v4::loopback(), port});
  Request request{method, target, 11};
  request.set(http::field::host, "localhost");
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  if (!form.empty()) request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = form;
  // Sets Content-Length from the body, so it must come after the body is assigned.
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  StringResponse response;
  http::read(socket, buffer, response);
  std::string set_cookie(response[http::field::set_cookie]);
  return {response.result_int(), set_cookie.substr(0, set_cookie.find(';')), json::parse(response.body())};
}

// Runs the indexer, the service and the pool server for real, on a temporary directory and a port
// of the loopback address. The server runs on its own thread, while the test threads act as
// clients over TCP.
class ServiceConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // Written before the initial scan, so the index starts with exactly these twenty files; the
    // search totals below depend on that.
    for (int i = 0; i < 20; ++i) write("photo" + std::to_string(i) + ".jpg");
    config_.scan_dirs = {root_};
    config_.access_password = kPassword;
    config_.auth_enabled = true;
    // The indexer, service and server are created here and not as plain members because the
    // configuration has to be filled in first.
    indexer_ = std::make_unique<FileIndexer>(config_);
    ::testing::internal::CaptureStdout();
    indexer_->initial_scan();
    ::testing::internal::GetCapturedStdout();
    service_ = std::make_unique<Service>(config_, *indexer_, draw_session_key(), resource_dir(),
                                         std::vector<std::string>{});
    server::PoolSettings settings;
    settings.address = "127.0.0.1";
    settings.network_threads = kServerThreads;
    settings.slow_workers = 2;
    server_ = std::make_unique<server::PoolServer>(*service_, settings);
    serving_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    // run() holds its thread until the server is stopped, so stop() must come before join(). A
    // std::thread that is still joinable when destroyed would end the process.
    server_->stop();
    serving_.join();
  }
  std::string write(const std::string& name) {
    std::string path = root_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed to the indexer.
    std::ofstream(path) << name;
    return path;
  }
  uint16_t port() const { return server_->port(); }

  ::ql::testing::TempDir dir_;
  std::string root_;
  AppConfig config_;
  // Members are destroyed in reverse order, so the server goes before the service it uses, the
  // service before the indexer, and the indexer before the configuration.
  std::unique_ptr<FileIndexer> indexer_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<server::PoolServer> server_;
  std::thread serving_;
};

// Runs `body` on `count` threads at once; a failure inside one becomes a test failure.
void run_together(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      // An exception that escaped a thread would terminate the whole test program, so it is caught
      // and reported here.
      try {
        body(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << i << ": " << e.what();
      }
    });
  // The threads hold references to body and to this function's locals, so all of them must finish
  // before it returns.
  for (std::thread& thread : threads) thread.join();
}

TEST_F(ServiceConcurrencyTest, ConcurrentGuessingSearchingAndLoggingOutStayConsistent) {
  constexpr int kGuessers = 3, kGuessesEach = 8, kUsers = 2, kRoundsEach = 6;
  std::atomic<int> answered{0}, throttled{0};
  std::atomic<bool> done{false};
  std::thread churn([&] {
    FileIndexer& indexer = *indexer_;
    // Reuses ten file names, adding or updating one each round and taking it out of the index
    // again every third round. None of the names contains "photo", so the searches must still find
    // exactly twenty.
    for (int round = 0; !done; ++round) {
      std::string path = write("new" + std::to_string(round % 10) + ".jpg");
      indexer.upsert_file(path);
      if (round % 3 == 0) indexer.remove_file(path);
    }
  });
  run_together(kGuessers + kUsers, [&](int thread) {
    if (thread < kGuessers) {
      // Guessers share one address: exactly the allowance is answered, the rest refused.
      for (int i = 0; i < kGuessesEach; ++i) {
        Reply reply = exchange(port(), "127.0.0.2", http::verb::post, "/api/login", "", "password=nope");
        // A refused attempt has 429 both as HTTP status and in the envelope, while a wrong
        // password is HTTP 200 with code 401 inside. Any other pair, such as one response mixed
        // with another, fails.
        if (reply.status == 429 && reply.envelope["code"] == 429)
          ++throttled;
        else if (reply.status == 200 && reply.envelope["code"] == 401)
          ++answered;
        else
          ADD_FAILURE() << reply.status << " " << reply.envelope;
      }
      return;
    }
    for (int round = 0; round < kRoundsEach; ++round) {
      Reply login = exchange(port(), "127.0.0.1", http::verb::post, "/login", "", "password=s3cret+Pass");
      // A failed ASSERT ends only this client's lambda; the other threads go on, and the churn
      // thread is still stopped below.
      ASSERT_EQ(login.envelope["code"], 200) << "another address is never held up";
      ASSERT_FALSE(login.set_cookie.empty());
      Reply search = exchange(port(), "127.0.0.1", http::verb::get, "/api/search?q=photo", login.set_cookie);
      ASSERT_EQ(search.envelope["code"], 200);
      EXPECT_EQ(search.envelope["data"]["total"], 20);
      EXPECT_EQ(
          exchange(port(), "127.0.0.1", http::verb::get, "/api/stats", login.set_cookie).envelope["code"],
          200);
      EXPECT_EQ(exchange(port(), "127.0.0.1", http::verb::get, "/logout", login.set_cookie).envelope["code"],
                200);
      EXPECT_EQ(
          exchange(port(), "127.0.0.1", http::verb::get, "/api/search", login.set_cookie).envelope["code"],
          401)
          << "the cookie ended with its logout";
    }
  });
  // The churn loop has no other way to end, so the flag must be set before the join.
  done = true;
  churn.join();
  // 3 guessers with 8 tries each make 24 attempts, of which 10 are answered and 14 refused. No
  // clock is faked here, so the exact split needs the guesses to finish before the first lockout
  // runs out.
  EXPECT_EQ(answered, kFailuresBeforeLockout);
  EXPECT_EQ(throttled, kGuessers * kGuessesEach - kFailuresBeforeLockout);
}

TEST_F(ServiceConcurrencyTest, ServesUntilStopped) {
  // Answered without a cookie although a password is set. The rest of the test is TearDown, which
  // must be able to stop a server that has done almost nothing.
  EXPECT_EQ(exchange(port(), "127.0.0.1", http::verb::get, "/api/config").envelope["code"], 200);
}

}  // namespace
}  // namespace ql::web
