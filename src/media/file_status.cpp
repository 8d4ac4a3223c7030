/*
 * Copies the fields of a stat result that this subsystem needs into a FileStatus, looked up by
 * path or by open descriptor through one shared conversion.
 */
#include "media/file_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace ql::media {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

FileStatus from_stat(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds are widened to 64 bits before multiplying; 1 s and 5 ns become 1000000005. The result
  // fits until the year 2262.
  status.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
  status.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNanosPerSecond + st.st_ctim.tv_nsec;
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.regular = S_ISREG(st.st_mode);
  return status;
}

}  // namespace

std::optional<FileStatus> file_status(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

FileStatus open_file_status(int fd) {
  struct stat st;
  // errno is read at once, before another call can change it.
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category());
  return from_stat(st);
}

}  // namespace ql::media
