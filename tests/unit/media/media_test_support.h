#pragma once
// Fixtures for the media tests: a scratch directory, image files made from
// pictures in memory (support/picture_files.h), so no binary fixtures live in
// the tree, and the thumbnail of a file as the endpoint makes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "media/thumbnailer.h"
#include "platform/open_file.h"
#include "support/picture.h"
#include "support/picture_files.h"
#include "support/temp_dir.h"

namespace ql::media::testing {

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file opened for reading by name, as a test may; the service opens files
// only through open_below().
inline OpenFile open_for_reading(const std::string& path) {
  return OpenFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// The thumbnail of a file, opened as the endpoint opens it.
inline std::optional<std::string> thumbnail_of(const std::string& path, const Box& box) {
  OpenFile file = open_for_reading(path);
  if (!file) return std::nullopt;
  return make_thumbnail(file.fd(), box);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline std::int64_t status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// How far the resident size rises above where it stood while the file's
// thumbnail is made, measured in a child so that nothing else counts; -1 when
// it cannot be told, as under a sanitizer, whose shadow memory counts too.
inline std::int64_t peak_growth_bytes(const std::string& path, const Box& box) {
  int pipe_ends[2];
  if (kSanitized || ::pipe(pipe_ends) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    std::int64_t growth = -1;
    if (std::ofstream("/proc/self/clear_refs") << "5") {  // the peak starts again from here
      std::int64_t before = status_kb("VmHWM");
      thumbnail_of(path, box);
      growth = (status_kb("VmHWM") - before) * 1024;
    }
    ssize_t written = ::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(written == sizeof growth ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::int64_t growth = -1;
  if (child < 0 || ::read(pipe_ends[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return growth;
}

}  // namespace ql::media::testing
