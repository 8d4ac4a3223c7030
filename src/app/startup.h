#pragma once

namespace ql {
// Runs the start-up sequence and then serves; returns the process exit status.
int run_startup(int argc, char** argv);
}  // namespace ql
