#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/thread_safety.h"

namespace ql {
namespace {

// Back to the line's start, then clear to its end (ECMA-48 "erase in line").
constexpr std::string_view kEraseLine = "\r\x1b[K";

Mutex console_mutex;
bool status_shown GUARDED_BY(console_mutex) = false;

// Straight to the descriptor, without a stream's buffer: each line leaves at
// once, and a write that fails (a pipe whose reader has gone, a full disk) is
// dropped whole, with nothing left behind to come out with a later line.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void erase_status() REQUIRES(console_mutex) {
  if (!status_shown) return;
  write_all(STDERR_FILENO, kEraseLine);
  status_shown = false;
}

// A whole line in one write, after the status line is erased.
void write_line(int fd, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  MutexLock lock(console_mutex);
  erase_status();
  write_all(fd, text);
}

}  // namespace

void console_line(std::string_view line) { write_line(STDOUT_FILENO, line); }

void notice_line(std::string_view line) { write_line(STDERR_FILENO, line); }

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
  write_all(STDERR_FILENO, "\r" + std::string(text) + "\x1b[K");
  status_shown = true;
}

}  // namespace ql
