#pragma once
// Files read through a descriptor: opened once, read at offsets, closed by their holder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ql {

// An open file descriptor, closed when its holder goes; -1 holds nothing.
class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_;
};

// Opens a file for reading; nothing held when it cannot be opened. Non-blocking,
// so a FIFO without a writer cannot hold the caller.
OpenFile open_for_reading(const std::string& path);

// Reads up to `size` bytes at `offset`, retrying interruptions and short reads:
// fewer bytes only at the end of the file. Nothing when the read fails.
std::optional<std::size_t> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace ql
