// How a socket sends: the unpaced congestion control it is given, and a file's
// bytes copied to it a piece at a time.
#include "platform/sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace ql {
namespace {

// Two helpers are run against real kernel sockets: one picks a congestion control, checked by
// reading the option back, the other copies part of a file into a stream socket, checked by
// reading the peer end.
TEST(Sockets, TheUnpacedCongestionControlIsRenoWhereTheSocketTakesIt) {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  // The kernel may not offer reno to this process, so a false result passes unchecked.
  if (use_unpaced_congestion_control(socket)) {
    char name[16] = {};
    socklen_t length = sizeof name;
    ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_CONGESTION, name, &length), 0);
    EXPECT_STREQ(name, "reno");
  }
  ::close(socket);
}

TEST(Sockets, ACopiedPartArrivesFromItsOffsetAndAnEndedFileSaysSo) {
  testing::TempDir dir;
  std::string path = dir.path() + "/file";
  std::string content;
  // The letters repeat every 26 bytes, so a slightly wrong offset shows: byte 1000 must be 'm', as
  // 1000 % 26 is 12.
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(path, std::ios::binary) << content;
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // One thread sends and then reads, so the part must fit in the buffers; 1 MiB is requested for
  // 5000 bytes.
  int size = 1 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  FileSendResult result = copy_file_part(ends[0], file, 1000, 5000);
  ASSERT_EQ(result.status, FileSendResult::Status::sent);
  ASSERT_GT(result.sent, 0u);
  ASSERT_LE(result.sent, 5000u);
  std::string received(result.sent, '\0');
  ASSERT_EQ(::read(ends[1], received.data(), received.size()), static_cast<ssize_t>(received.size()));
  EXPECT_EQ(received, content.substr(1000, result.sent));

  // Offset 300000 is just past the last byte, so nothing is left to copy.
  EXPECT_EQ(copy_file_part(ends[0], file, content.size(), 10).status, FileSendResult::Status::ended);
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(file);
}

}  // namespace
}  // namespace ql
