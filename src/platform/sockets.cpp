#include "platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/open_file.h"

namespace ql {

bool peer_has_closed(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool set_corked(int socket, bool corked) {
  int value = corked ? 1 : 0;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
}

bool use_unpaced_congestion_control(int socket) {
  constexpr char kReno[] = "reno";
  return ::setsockopt(socket, IPPROTO_TCP, TCP_CONGESTION, kReno, std::strlen(kReno)) == 0;
}

FileSendResult send_file_part(int socket, int file, std::uint64_t offset, std::size_t count) {
  using Status = FileSendResult::Status;
  for (;;) {
    off_t position = static_cast<off_t>(offset);
    ssize_t sent = ::sendfile(socket, file, &position, count);
    if (sent > 0) return {Status::sent, static_cast<std::size_t>(sent), 0};
    if (sent == 0) return {Status::ended, 0, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::would_block, 0, errno};
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return {Status::unsupported, 0, errno};
    return {Status::failed, 0, errno};
  }
}

namespace {

// As large a piece as the socket buffers take at once; one per thread, as the
// copy is done by the time copy_file_part returns.
constexpr std::size_t kCopyPiece = 128 * 1024;

}  // namespace

FileSendResult copy_file_part(int socket, int file, std::uint64_t offset, std::size_t count) {
  using Status = FileSendResult::Status;
  thread_local std::vector<char> buffer(kCopyPiece);
  std::optional<std::size_t> got = read_at(file, offset, buffer.data(), std::min(count, buffer.size()));
  if (!got) return {Status::failed, 0, errno};
  if (*got == 0) return {Status::ended, 0, 0};
  for (;;) {
    ssize_t sent = ::send(socket, buffer.data(), *got, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return {Status::sent, static_cast<std::size_t>(sent), 0};
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Status::would_block, 0, errno};
    return {Status::failed, 0, sent < 0 ? errno : EIO};
  }
}

}  // namespace ql
