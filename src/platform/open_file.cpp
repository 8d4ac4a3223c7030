#include "platform/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "platform/paths.h"

namespace ql {
namespace {

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the kernel says the descriptor refers to; nothing when it cannot say.
std::optional<std::string> real_path_of(int fd) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(descriptor_link(fd).c_str(), buffer, sizeof(buffer));
  if (n <= 0 || n == static_cast<ssize_t>(sizeof(buffer))) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int OpenFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

FileBelowRoot open_checked(const std::string& root, std::string_view relative,
                           const std::function<void()>& between) {
  FileBelowRoot result;
  std::string target = real_path(join_path(root, relative));
  if (!path_within(target, root)) {
    result.refusal = OpenRefusal::outside_root;
    return result;
  }
  if (between) between();
  result.refusal = OpenRefusal::not_found;
  // No file name holds a NUL byte, but the system calls would read the name only up to it.
  if (relative.find('\0') != std::string_view::npos) return result;
  // A path-only descriptor pins the node without opening it for I/O: a FIFO
  // would wait for a writer and a device could act on being opened.
  OpenFile node(::open(target.c_str(), O_PATH | O_CLOEXEC));
  if (!node) return result;
  std::optional<FileStatus> status = stat_descriptor(node.fd());
  if (!status || !status->regular()) return result;
  std::optional<std::string> opened = real_path_of(node.fd());
  if (!opened) return result;
  if (!path_within(*opened, root)) {
    result.refusal = OpenRefusal::outside_root;
    return result;
  }
  // Reopening through the descriptor reads the very node that was checked.
  result.refusal = OpenRefusal::none;
  result.file = OpenFile(::open(descriptor_link(node.fd()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!result.file) result.open_error = errno;
  result.status = *status;
  result.real_path = std::move(*opened);
  return result;
}

}  // namespace

FileBelowRoot open_below(const std::string& root, std::string_view relative) {
  return open_checked(root, relative, {});
}

FileBelowRoot TEST_open_below(const std::string& root, std::string_view relative,
                              const std::function<void()>& between) {
  return open_checked(root, relative, between);
}

std::optional<std::size_t> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return done;
}

}  // namespace ql
