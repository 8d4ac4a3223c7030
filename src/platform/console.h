#pragma once
// Console lines: plain lines on standard output, flushed one by one so that a
// pipe sees each line at once. Safe to call from any thread.
#include <string_view>

namespace ql {
void console_line(std::string_view line);
// A line on standard error, for the administrator's log tools rather than the console.
void log_line(std::string_view line);
}  // namespace ql
