/*
 * Reads a file whole into memory and checks its encoding once all bytes are there, so a character
 * split between two reads does no harm. A missing path gives an empty result; other failures
 * throw.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "util/text.h"

namespace ql {
namespace {

[[noreturn]] void fail_read(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + path + ": " + std::system_category().message(error));
}

std::string read_all(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      // Saved first, because close may overwrite errno. The descriptor is closed here since
      // fail_read throws and the caller's close is never reached.
      int error = errno;
      ::close(fd);
      fail_read(path, error);
    }
  }
}

}  // namespace

std::optional<std::string> read_utf8_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail_read(path, errno);
  }
  std::string bytes = read_all(fd, path);
  ::close(fd);
  if (!is_valid_utf8(bytes)) throw std::runtime_error(path + " is not valid UTF-8 text");
  return bytes;
}

}  // namespace ql
