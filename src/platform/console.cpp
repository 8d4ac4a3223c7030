#include "platform/console.h"

#include <cstdio>
#include <mutex>

namespace ql {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void console_line(std::string_view line) { write_line(stdout, line); }

void log_line(std::string_view line) { write_line(stderr, line); }

}  // namespace ql
