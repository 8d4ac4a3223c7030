/*
 * Runs the quartzLens binary as a child process and talks to it over loopback TCP, so that tests
 * see just what an outside client would. A launch forks the binary with its stdout and stderr on
 * one pipe, and a reader thread gathers that output under a mutex, where waiting tests are woken
 * by a condition variable. Requests are put together as text, sent over a fresh connection and
 * read back by a small response parser, with cookies carried from one request to the next. A
 * server has to be stopped before its reader can be joined, and before the library it scans is
 * deleted.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ql::e2e {
namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 text pass through untouched and the result
// does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Connects from `host` to `host`, so that the server sees the client at that address
// (the system would pick 127.0.0.1 as the source of every loopback connection).
int connect_loopback(int port, const char* host = "127.0.0.1") {
  // Close-on-exec keeps the socket out of servers forked later, which would otherwise hold the
  // connection open after the test closes it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &addr.sin_addr);
  // The port is still 0 here, so the system picks a free source port; the same struct is then
  // reused for the destination by filling in the server's port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A completed connect is enough: nothing is sent, and the connection is closed at once.
bool port_answers(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Parses "HTTP/1.1 200 OK\r\nName: value\r\n..." (without the blank line).
HttpResponse parse_head(const std::string& head) {
  HttpResponse response;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  // "HTTP/1.1 " takes nine characters, so the three digits sit at offsets 9 to 11 and the line
  // needs at least 12. A shorter line leaves the status at 0, which callers read as no response.
  if (line.size() >= 12) response.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A multimap keeps repeated names apart, which store_cookies needs when one response sets
    // several cookies.
    response.headers.emplace(lower(line.substr(0, colon)), value);
  }
  return response;
}

}  // namespace

// --- Install ---------------------------------------------------------------

Install::Install() {
  // The resource tree is found relative to the binary: /x/bin/quartzLens leads to
  // /x/share/quartzLens. The copy keeps the same layout.
  fs::path build_bin = fs::path(QL_BINARY).parent_path();
  fs::path resources = build_bin.parent_path() / "share" / "quartzLens";
  fs::create_directories(bin_dir());
  binary_ = bin_dir() + "/quartzLens";
  fs::copy_file(QL_BINARY, binary_);
  fs::create_directories(resource_dir());
  // The target directory exists already, so the contents of the tree land directly in it rather
  // than one level deeper.
  fs::copy(resources, resource_dir(), fs::copy_options::recursive);
}

std::string Install::resource_dir() const { return root_.path() + "/share/quartzLens"; }

std::string Install::bin_dir() const { return root_.path() + "/bin"; }

// --- Server ------------------------------------------------------------------

struct Server::State {
  // Guards output and closed, which the reader thread writes while the test's thread reads them.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string output;
  // Set once the reader has stopped, whether at the end of the output or after the start line when
  // Options asks for that. No more text can arrive then, so waiting for it is pointless.
  bool closed = false;
  std::thread reader;
};

std::unique_ptr<Server> Server::start(std::vector<std::string> args) {
  return start(Options{std::move(args)});
}

std::unique_ptr<Server> Server::start(Options options) {
  auto server = launch(std::move(options));
  // A binary that exits early closes the pipe, which ends this wait at once instead of after the
  // full time-out.
  bool started = server->wait_for_output("启动 Web 服务器", kStartTimeout);
  // The start line alone does not prove that the port accepts connections, so it is polled every
  // 20 ms with a fresh deadline. Both waits together may thus take up to twice kStartTimeout.
  for (auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
       started && !port_answers(server->port()) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  // Throwing destroys the Server, whose destructor stops the process; the output is copied into
  // the message before that.
  if (!started || !port_answers(server->port()))
    throw std::runtime_error("server did not start; output:\n" + server->output());
  return server;
}

std::unique_ptr<Server> Server::launch(Options options) {
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<Server> server(new Server());
  server->state_ = std::make_unique<State>();
  bool has_port = false;
  for (const std::string& arg : options.args) {
    // The name is compared without its leading dashes and in lower case, so "PORT=8080" and
    // "--port=8080" both count as a port given by the test. If several are given, port() reports
    // the last.
    std::string key = lower(arg.substr(0, arg.find('=')));
    if (key.find_first_not_of('-') == std::string::npos || key.substr(key.find_first_not_of('-')) != "port")
      continue;
    has_port = true;
    server->port_ = std::atoi(arg.c_str() + arg.find('=') + 1);
  }
  if (!has_port) {
    server->port_ = free_loopback_port();
    options.args.push_back("PORT=" + std::to_string(server->port_));
  }
  if (options.binary.empty()) options.binary = QL_BINARY;
  if (options.working_dir.empty()) {
    // The Server owns this directory so that it lasts as long as the process running in it.
    server->cwd_ = std::make_unique<TempDir>();
    options.working_dir = server->cwd_->path();
  }

  int pipe_fds[2];
  // Both descriptors close on exec, while the copies made by dup2 do not. The binary thus holds
  // only its stdout and stderr, and the reader sees the end of the output once those are closed.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // These pointers lead into the strings of options, so options must not change between here and
  // the exec. The array is built before the fork because another server's reader thread may hold
  // the allocator's lock at that moment, which would hang an allocation in the child.
  std::vector<char*> argv{options.binary.data()};
  for (std::string& arg : options.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    // _exit leaves without running the test program's exit handlers or flushing its copied stdio
    // buffers. A status of 127 from wait_exit can therefore mean that the directory or the binary
    // could not be used.
    if (::chdir(options.working_dir.c_str()) != 0) ::_exit(127);
    ::execv(options.binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("fork failed");
  }
  server->process_ = ::ql::testing::ChildProcess(pid);
  // The thread gets the address of the heap-held State, not of the Server; it stays valid because
  // the destructor joins the thread before state_ is released.
  State* state = server->state_.get();
  int read_fd = pipe_fds[0];
  bool close_after_start = options.output_closed_after_start;
  state->reader = std::thread([state, read_fd, close_after_start] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->output.append(buffer, static_cast<size_t>(n));
      state->changed.notify_all();
      // The whole output is searched, not just the new chunk, since the start line may be split
      // over two reads.
      if (close_after_start && state->output.find("启动 Web 服务器") != std::string::npos) break;
    }
    ::close(read_fd);
    // The descriptor is closed before closed is set, so whoever sees the flag knows that the
    // reading end is gone.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->closed = true;
    state->changed.notify_all();
  });
  return server;
}

// The order matters: joining first would wait forever on a server that is still running and
// holding the pipe open.
Server::~Server() {
  process_.stop();  // which also ends the output pipe the reader waits on
  if (state_->reader.joinable()) state_->reader.join();
}

std::string Server::output() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->output;
}

std::vector<std::string> Server::output_lines() const {
  std::vector<std::string> lines;
  // Works on a snapshot, so a last line still being written may come back cut short.
  std::istringstream in(output());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Text that was printed before the call counts as well, since the condition is checked before any
// waiting. The second search, still under the lock, tells a match from a wake-up caused by the end
// of the output.
bool Server::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return state_->output.find(text) != std::string::npos || state_->closed;
  }) && state_->output.find(text) != std::string::npos;
}

int Server::wait_exit(std::chrono::milliseconds timeout) {
  std::optional<int> status = process_.wait_status(timeout);
  // On a time-out the process and its reader are left running, and the destructor deals with them
  // later.
  if (!status) return -1;
  // After the join, output() holds everything the reader collected, so a test can check the final
  // messages.
  if (state_->reader.joinable()) state_->reader.join();  // the pipe closes with the process
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// --- HTTP --------------------------------------------------------------------

std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

nlohmann::json HttpResponse::json() const {
  // With exceptions turned off a bad body is marked as discarded, and it is handed on as null.
  // Looking up ["code"] in that result gives null again, so a test's comparison fails instead of
  // throwing.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// A failed connect leaves fd_ at -1; send then does nothing and read_response returns status 0.
RawConnection::RawConnection(int port, const std::string& host) : fd_(connect_loopback(port, host.c_str())) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // connection the server has closed into an error; without it SIGPIPE would end the test
    // program.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// One deadline covers head and body together, so a server that trickles bytes cannot stretch the
// wait. Bytes beyond this response stay in buffer_ for the next call on the same connection.
HttpResponse RawConnection::read_response(std::chrono::milliseconds timeout, bool head_request) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto fill = [&]() {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (fd_ < 0 || !fill()) return {};
  HttpResponse response = parse_head(buffer_.substr(0, end));
  buffer_.erase(0, end + 4);
  // A HEAD reply may state a length but carries no body, so waiting for one would run into the
  // time-out. A missing Content-Length counts as 0 and gives an empty body.
  size_t length = head_request ? 0 : std::strtoull(response.header("content-length").c_str(), nullptr, 10);
  // If the connection ends or time runs out here, the response keeps its status and whatever part
  // of the body arrived.
  while (buffer_.size() < length)
    if (!fill()) break;
  response.body = buffer_.substr(0, length);
  buffer_.erase(0, std::min(length, buffer_.size()));
  return response;
}

HttpResponse raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  RawConnection connection(port);
  connection.send(bytes);
  return connection.read_response(timeout);
}

HttpResponse HttpClient::get(const std::string& target, const std::map<std::string, std::string>& headers) {
  return request("GET", target, "", headers);
}

HttpResponse HttpClient::head(const std::string& target) { return request("HEAD", target, "", {}); }

HttpResponse HttpClient::post(const std::string& target, const std::string& body,
                              const std::string& content_type) {
  return request("POST", target, body, {{"Content-Type", content_type}});
}

HttpResponse HttpClient::request(const std::string& method, const std::string& target,
                                 const std::string& body, std::map<std::string, std::string> headers) {
  // Defaults are added only where the caller set none, which lets a test send a foreign Host.
  // Names are matched as spelled, so "host" would not replace "Host".
  if (!headers.count("Host")) headers["Host"] = "127.0.0.1:" + std::to_string(port_);
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  std::string cookie;
  // Joins the jar in name order, for example "a=1; b=2".
  for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  if (!cookie.empty() && !headers.count("Cookie")) headers["Cookie"] = cookie;
  // A POST states its length even when the body is empty, as "Content-Length: 0".
  if (!body.empty() || method == "POST") headers["Content-Length"] = std::to_string(body.size());
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  text += "\r\n" + body;
  RawConnection connection(port_);
  connection.send(text);
  HttpResponse response = connection.read_response(kRequestTimeout, method == "HEAD");
  store_cookies(response);
  return response;
}

void HttpClient::store_cookies(const HttpResponse& response) {
  auto [begin, end] = response.headers.equal_range("set-cookie");
  for (auto it = begin; it != end; ++it) {
    // Only the part before the first semicolon is stored: "sid=abc; Path=/" gives sid with the
    // value abc. Path and similar attributes are not applied.
    std::string pair = it->second.substr(0, it->second.find(';'));
    size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    bool expired = lower(it->second).find("max-age=0") != std::string::npos;
    // An expired or empty cookie leaves the jar, which is how a logout takes effect on later
    // requests.
    if (expired || value.empty())
      cookies_.erase(name);
    else
      cookies_[name] = value;
  }
}

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from becoming negative, which would break both isalnum
  // and the table index. A space, 0x20, becomes %20, and each byte of a UTF-8 character is encoded
  // on its own.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Shared by all tests of a suite, so what one test changes in the library or the server is seen by
// the next.
TempDir* OneFileLibrarySuite::library_ = nullptr;
Server* OneFileLibrarySuite::server_ = nullptr;

void OneFileLibrarySuite::start_server(const std::vector<std::string>& extra_args) {
  // The file has to exist before the server starts, so that the first scan can find it.
  library_ = new TempDir();
  library_->write_file("cats/tom.jpg", "not really a jpeg");
  std::vector<std::string> args{"SCAN_DIRS=" + library_->path()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  server_ = Server::start(args).release();
}

void OneFileLibrarySuite::stop_server() {
  // The server goes first, so that it never runs on a library that has been deleted under it.
  delete server_;
  delete library_;
  server_ = nullptr;
  library_ = nullptr;
}

}  // namespace ql::e2e
