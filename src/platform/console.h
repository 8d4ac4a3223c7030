#pragma once
// Console lines: plain lines on standard output, flushed one by one so that a
// pipe sees each line at once. Safe to call from any thread.
#include <string_view>

namespace ql {
void console_line(std::string_view line);
// A failure that the service survives (one connection, one watcher pass): on
// standard error, so the console's own lines stay as they are.
void error_line(std::string_view line);
}  // namespace ql
