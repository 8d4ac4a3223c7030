#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

#include "platform/thread_safety.h"

namespace ql {
namespace {

// Back to the line's start, then clear to its end (ECMA-48 "erase in line").
constexpr std::string_view kEraseLine = "\r\x1b[K";

Mutex console_mutex;
bool status_shown GUARDED_BY(console_mutex) = false;

void write_all(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void erase_status() REQUIRES(console_mutex) {
  if (!status_shown) return;
  write_all(stderr, kEraseLine);
  std::fflush(stderr);
  status_shown = false;
}

}  // namespace

void console_line(std::string_view line) {
  MutexLock lock(console_mutex);
  erase_status();
  write_all(stdout, line);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void notice_line(std::string_view line) {
  MutexLock lock(console_mutex);
  erase_status();
  write_all(stderr, line);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool notices_on_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void status_line(std::string_view text) {
  MutexLock lock(console_mutex);
  if (text.empty()) return erase_status();
  write_all(stderr, "\r");
  write_all(stderr, text);
  write_all(stderr, "\x1b[K");
  std::fflush(stderr);
  status_shown = true;
}

}  // namespace ql
