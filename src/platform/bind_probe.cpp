/*
 * Tests whether a TCP port is free by binding a throwaway socket to it. The answer holds only for
 * the moment of the call, since the port is released before it returns.
 */
#include "platform/bind_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ql {
namespace {

bool bind_to(int fd, IpFamily family, uint16_t port) {
  if (family == IpFamily::v4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port goes in network byte order: 8080 is 0x1F90, stored as the bytes 1F 90.
    address.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

bool can_bind_wildcard(IpFamily family, uint16_t port) {
  int fd = ::socket(family == IpFamily::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  // Without address reuse a port in TIME_WAIT would look occupied; a refusal is tolerated.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Kept in a variable so that the descriptor is closed whether or not the bind succeeded.
  bool bound = bind_to(fd, family, port);
  ::close(fd);
  return bound;
}

}  // namespace ql
