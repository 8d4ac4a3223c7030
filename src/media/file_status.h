#pragma once
// File status for validators and decode guards, wrapped once for this subsystem.
#include <cstdint>
#include <optional>
#include <string>

namespace ql::media {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  bool regular = false;
};

// Status with links followed; nothing when the file cannot be reached.
std::optional<FileStatus> file_status(const std::string& path);
// Status of an open file descriptor; throws std::system_error on failure.
FileStatus open_file_status(int fd);

}  // namespace ql::media
