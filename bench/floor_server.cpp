// The floor for file answers: an HTTP/1.1 keep-alive server that holds one file
// in memory and writes it after a fixed header, with no parsing, routing,
// validation or deadlines. Whatever a real server spends beyond this is its own.
//
//   floor_server PORT FILE [HEADER_FILE]
//
// HEADER_FILE holds the status line and fields exactly as the service sends them
// (ending in an empty line), so both put the same bytes on the wire; without it a
// minimal header is made. Every request on a connection gets the whole file (HEAD
// the header alone). Prints "listening PORT" once it accepts. One blocking thread
// per connection: the benchmarks open a handful, and a thread that only reads and
// writes is the cheapest server there is for that.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kHeaderLimit = 64 * 1024;  // a client that sends more is not a benchmark client

struct Answer {
  std::string header;
  std::string body;
};

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes header and body (or the header alone) in one call at a time, as few
// copies as a user-space buffer allows; false once the peer has gone.
bool write_answer(int fd, const Answer& answer, bool with_body) {
  iovec parts[2] = {{const_cast<char*>(answer.header.data()), answer.header.size()},
                    {const_cast<char*>(answer.body.data()), with_body ? answer.body.size() : 0}};
  int first = 0;
  while (first < 2) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    auto left = static_cast<std::size_t>(sent);
    while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

// Answers each complete request header in the stream; a request body is not
// expected from a benchmark client and is not skipped.
void serve_connection(int fd, const Answer& answer) {
  std::string pending;
  char chunk[kReadChunk];
  for (;;) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    bool alive = true;
    while (alive && (end = pending.find("\r\n\r\n")) != std::string::npos) {
      bool head = std::string_view(pending).starts_with("HEAD ");
      pending.erase(0, end + 4);
      alive = write_answer(fd, answer, !head);
    }
    if (!alive || pending.size() > kHeaderLimit) break;
  }
  close(fd);
}

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1024) != 0) {
    std::perror("bind/listen");
    std::exit(1);
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor_server PORT FILE [HEADER_FILE]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  static Answer answer;  // outlives the detached connection threads
  answer.body = read_whole(argv[2]);
  answer.header = argc > 3 ? read_whole(argv[3])
                           : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                 "\r\nContent-Type: application/octet-stream\r\n\r\n";
  int listener = listen_on(std::atoi(argv[1]));
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(serve_connection, fd, std::cref(answer)).detach();
  }
}
