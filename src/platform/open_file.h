#pragma once
// Files served to clients: opened once, checked as opened, and handed on as
// that descriptor, so that what was checked is what is sent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace ql {

// An open file descriptor, closed with its owner.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release();

 private:
  int fd_ = -1;
};

enum class OpenRefusal {
  none,
  outside_root,  // the real path lies outside the root, whether or not it exists
  not_found,     // missing, not a regular file, the root itself, or unreadable
};

struct FileBelowRoot {
  OpenRefusal refusal = OpenRefusal::none;
  OpenFile file;          // open for reading when accepted and readable
  int open_error = 0;     // errno when accepted but not readable (no permission, say)
  FileStatus status;      // of the checked file
  std::string real_path;  // of the checked file
};

// Resolves `relative` against `root` (a real path) as real_path() does and opens
// the result for reading when it is a regular file inside the root; a file that
// passes every check but cannot be read is accepted without `file`, its error
// in `open_error`: not a refusal but a failure to send. The outside
// test runs first, on the resolved text; the file test and a second outside test
// then run on the opened descriptor itself, so a link swapped in between cannot
// lead outside. Pipes, sockets and devices are refused without being opened for
// reading, so none of them can block the caller.
FileBelowRoot open_below(const std::string& root, std::string_view relative);

// open_below() with `between` run after the path is resolved and before it is
// opened, where a test swaps a directory for a link.
FileBelowRoot TEST_open_below(const std::string& root, std::string_view relative,
                              const std::function<void()>& between);

// Reads up to `size` bytes at `offset`, retrying interruptions and short reads:
// fewer bytes only at the end of the file. Nothing when the read fails.
std::optional<std::size_t> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace ql
