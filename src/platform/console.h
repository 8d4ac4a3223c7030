#pragma once
// The console: plain lines on standard output, flushed one by one so that a
// pipe sees each line at once, and operator notices and one redrawn status
// line on standard error. Safe to call from any thread.
#include <string>
#include <string_view>

namespace ql {

void console_line(std::string_view line);

// The exception being handled, as a message for a console line or an answer;
// call it only inside a catch block.
std::string describe_current_exception();

// A line on standard error, for what the operator should know but the console
// lines on standard output do not say.
void notice_line(std::string_view line);

// Whether standard error is a terminal, where a status line can be redrawn in place.
bool notices_on_terminal();
// Draws `text` over the status line on standard error (a terminal), or erases
// it when `text` is empty. A console or notice line erases it first; the next
// call draws it again.
void status_line(std::string_view text);

}  // namespace ql
