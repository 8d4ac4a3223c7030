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

// A whole line, after the status line is erased, flushed at once.
void write_line(std::FILE* stream, std::string_view line) {
  MutexLock lock(console_mutex);
  erase_status();
  write_all(stream, line);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void console_line(std::string_view line) { write_line(stdout, line); }

void notice_line(std::string_view line) { write_line(stderr, line); }

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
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
