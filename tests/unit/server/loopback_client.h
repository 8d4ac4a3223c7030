#pragma once
// A raw HTTP/1.1 client on loopback for driving a server in process: one
// connection, requests written as given, answers read with a bounded wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ql::server::testing {

// Bounds every wait for the server; only a broken server makes a test wait that long.
inline constexpr std::chrono::seconds kReplyLimit{10};

struct Reply {
  int status = 0;  // 0: the connection ended, or nothing came in time
  std::string retry_after;
  std::string connection;
  std::string body;
};

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port; a receive buffer of `receive_buffer` bytes when non-zero.
  explicit LoopbackClient(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  void send_get(const std::string& target) {
    send_raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  void send_raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  Reply get(const std::string& target) {
    send_get(target);
    return read_reply();
  }

  // Whether something (an answer, or the end of the connection) can be read within `limit`.
  bool readable(std::chrono::milliseconds limit) {
    if (!buffer_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

  // One answer with a Content-Length body.
  Reply read_reply() {
    Reply reply;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return reply;
    std::string head = buffer_.substr(0, head_end + 2);
    buffer_.erase(0, head_end + 4);
    size_t length = std::strtoull(field(head, "content-length").c_str(), nullptr, 10);
    while (buffer_.size() < length)
      if (!fill()) return reply;
    reply.status = std::atoi(head.substr(9, 3).c_str());
    reply.retry_after = field(head, "retry-after");
    reply.connection = field(head, "connection");
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

  // Reads until the server ends the connection; the bytes that came, or -1 if it did not end in time.
  long long drain() {
    long long total = static_cast<long long>(buffer_.size());
    buffer_.clear();
    char chunk[65536];
    for (;;) {
      if (!readable(kReplyLimit)) return -1;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return total;
      total += n;
    }
  }

  // Reads `chunk` bytes at a time, pausing between reads, until the server ends
  // the connection or `expected` bytes came; the bytes that came.
  long long read_slowly(std::size_t chunk, std::chrono::milliseconds pause, long long expected) {
    long long total = static_cast<long long>(buffer_.size());
    buffer_.clear();
    std::string piece(chunk, '\0');
    while (total < expected && readable(kReplyLimit)) {
      ssize_t n = ::recv(fd_, piece.data(), piece.size(), 0);
      if (n <= 0) break;
      total += n;
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(pause).count()));
    }
    return total;
  }

  // Leaves abruptly: closing with unread bytes resets the connection.
  void reset() {
    ::close(fd_);
    fd_ = -1;
  }

  // Whether the server ended the connection (within the bounded wait).
  bool closed_by_server() { return drain() >= 0; }

 private:
  bool fill() {
    if (!readable(kReplyLimit)) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // The value of a header field, by its lower-case name ("" when absent).
  static std::string field(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      size_t colon = head.find(':', at);
      size_t end = head.find("\r\n", at);
      if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
      std::string key = head.substr(at, colon - at);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key != name) continue;
      size_t value = head.find_first_not_of(' ', colon + 1);
      return head.substr(value, end - value);
    }
    return "";
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace ql::server::testing
