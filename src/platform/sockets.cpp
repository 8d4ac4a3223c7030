#include "platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>

#include <cerrno>

namespace ql {

bool peer_has_closed(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool set_corked(int socket, bool corked) {
  int value = corked ? 1 : 0;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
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

}  // namespace ql
