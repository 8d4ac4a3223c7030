#pragma once
// The start-up sequence: the app (configuration, filled index, watchers,
// service), then the port and serving, inside the one start-up catch-all.

namespace ql {

// Runs the start-up sequence and then serves; returns the process exit status.
int run_startup(int argc, char** argv);

}  // namespace ql
