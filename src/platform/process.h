#pragma once
// Running external commands: always from an argument vector, never through a shell.
#include <optional>
#include <string>
#include <vector>

namespace ql {

struct CommandOutput {
  int exit_status = 0;  // the exit code; -1 when the command ended by a signal
  std::string standard_output;
};

// Runs argv[0] (looked up on PATH) with argv, waits for its end and returns its
// captured standard output. Standard input and standard error are inherited.
// Nothing when the command cannot be started (missing, not executable).
std::optional<CommandOutput> run_command(const std::vector<std::string>& argv);

}  // namespace ql
