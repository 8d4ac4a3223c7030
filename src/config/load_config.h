#pragma once
#include <string>
#include <vector>

#include "config/app_config.h"

namespace ql {

// Builds the effective configuration from the internal config.ini, the command
// line (the arguments after the program name) and the external config.ini.
// Throws when a configuration file cannot be read or scan directories are rejected.
AppConfig load_config(const std::vector<std::string>& cli_args);

// The resource directory (templates/, static/, the internal config.ini):
// share/quartzLens beside the executable's bin/ directory.
std::string resource_dir();
// The run directory: the executable's directory, where the external config.ini lives.
std::string run_dir();

}  // namespace ql
