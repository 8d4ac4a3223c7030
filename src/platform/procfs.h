#pragma once
// The process table, as /proc shows it.
#include <optional>
#include <string>
#include <vector>

namespace ql {

// Ids of the processes that exist now, in no particular order.
std::vector<int> running_pids();

// The process name (/proc/<pid>/comm without its newline; the kernel keeps at most
// 15 bytes of it). Nothing when the process is gone or cannot be looked at.
std::optional<std::string> process_name(int pid);

}  // namespace ql
