#pragma once
// Black-box harness: starts the real quartzLens binary on a free loopback port
// with a temporary library and speaks HTTP/1.1 to it.
//
//   ql::e2e::TempDir library;
//   library.write_file("a/cat.jpg", "...");
//   auto server = ql::e2e::Server::start({"SCAN_DIRS=" + library.path()});
//   ql::e2e::HttpClient client(server->port());
//   auto res = client.get("/api/config");
//   EXPECT_EQ(res.json()["code"], 200);
//
// Settings travel as KEY=VALUE command-line tokens: the external config.ini sits
// beside the build's binary and is never touched. A test that needs its own
// resource files or config.ini beside the binary uses an Install (a private copy
// of the binary and its resource tree).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ql::e2e {

using namespace std::chrono_literals;

// How long a test waits for the server to print its start line.
inline constexpr std::chrono::seconds kStartTimeout{30};
// How long one HTTP exchange may take before the test fails it.
inline constexpr std::chrono::seconds kRequestTimeout{10};

using ::ql::testing::TempDir;

// A private copy of the binary at <root>/bin/quartzLens with the build's resource
// tree at <root>/share/quartzLens, so a test may change templates, static files
// or the config.ini files without touching the build.
class Install {
 public:
  Install();
  const std::string& binary() const { return binary_; }
  std::string resource_dir() const;  // <root>/share/quartzLens
  std::string bin_dir() const;       // <root>/bin, where the external config.ini goes
  const TempDir& root() const { return root_; }

 private:
  TempDir root_;
  std::string binary_;
};

using ::ql::testing::free_loopback_port;

// A process of the binary, started with fork/exec; stdout and stderr are collected.
// The destructor kills only this pid and reaps it.
class Server {
 public:
  struct Options {
    std::vector<std::string> args;  // KEY=VALUE tokens; PORT is added unless given
    std::string binary = {};        // empty: the build's binary
    std::string working_dir = {};   // empty: a fresh temporary directory
    // The test stops reading the output and closes its end of the pipe once the
    // start line is in, as a reader that went away does: every later write of
    // the server to its standard output or error fails.
    bool output_closed_after_start = false;
  };
  // Starts the server and waits (bounded) until the start line is out and the port answers.
  static std::unique_ptr<Server> start(std::vector<std::string> args);
  static std::unique_ptr<Server> start(Options options);
  // Starts the binary and returns at once (for start-up failures).
  static std::unique_ptr<Server> launch(Options options);
  ~Server();

  int port() const { return port_; }
  int pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  // Everything written to stdout so far.
  std::string output() const;
  std::vector<std::string> output_lines() const;
  // Waits (bounded) for a line of output that contains `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits (bounded) for the process to end; its exit status, or -1 on time-out or a signal.
  int wait_exit(std::chrono::milliseconds timeout);

  struct State;

 private:
  Server() = default;
  std::unique_ptr<State> state_;
  std::unique_ptr<TempDir> cwd_;
  ::ql::testing::ChildProcess process_;
  int port_ = 0;
};

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of a header ("" when absent).
  std::string header(const std::string& name) const;
  nlohmann::json json() const;
};

// A tiny HTTP/1.1 client: one connection per request, a cookie jar as a browser
// keeps it; Host is 127.0.0.1:PORT unless a header says otherwise.
class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port) {}

  HttpResponse get(const std::string& target, const std::map<std::string, std::string>& headers = {});
  HttpResponse head(const std::string& target);
  HttpResponse post(const std::string& target, const std::string& body, const std::string& content_type);
  HttpResponse request(const std::string& method, const std::string& target, const std::string& body,
                       std::map<std::string, std::string> headers);

  std::map<std::string, std::string>& cookies() { return cookies_; }

 private:
  void store_cookies(const HttpResponse& response);

  int port_;
  std::map<std::string, std::string> cookies_;
};

// A TCP connection to the server on loopback, for raw exchanges; the server sees
// the client at `host` too.
class RawConnection {
 public:
  explicit RawConnection(int port, const std::string& host = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Reads one response (head and Content-Length body); status 0 when none came in time.
  HttpResponse read_response(std::chrono::milliseconds timeout, bool head_request = false);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Sends raw request bytes and reads one response.
HttpResponse raw_exchange(int port, const std::string& bytes,
                          std::chrono::milliseconds timeout = kRequestTimeout);

// A form body for application/x-www-form-urlencoded.
std::string url_encode(const std::string& text);

// One server per test suite over a library holding one file, cats/tom.jpg.
class OneFileLibrarySuite : public ::testing::Test {
 protected:
  // Starts the server with SCAN_DIRS set to the library and the extra tokens.
  static void start_server(const std::vector<std::string>& extra_args = {});
  static void stop_server();
  HttpClient client() { return HttpClient(server_->port()); }

  static TempDir* library_;
  static Server* server_;
};

}  // namespace ql::e2e
