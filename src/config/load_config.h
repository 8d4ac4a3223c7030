#pragma once
// The effective configuration from its three sources: the internal config.ini,
// the command line and the external config.ini; and where those files live.
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace ql {

// Builds the effective configuration from the internal config.ini, the command
// line (the arguments after the program name) and the external config.ini.
// Throws when a configuration file cannot be read or scan directories are rejected.
AppConfig load_config(const std::vector<std::string>& cli_args);

// load_config with the two files named explicitly (each optional).
AppConfig load_config_from(const std::optional<std::string>& internal_ini,
                           const std::optional<std::string>& external_ini,
                           const std::vector<std::string>& cli_args);

// Lays `top` over `base`: each field `top` sets replaces the field whole.
void overlay(PartialConfig& base, const PartialConfig& top);

// The resource directory (templates/, static/, the internal config.ini):
// share/quartzLens beside the executable's bin/ directory.
std::string resource_dir();
// The run directory: the executable's directory, where the external config.ini lives.
std::string run_dir();

// config.ini in the resource directory / the run directory, when something exists there.
std::optional<std::string> resolve_internal_ini_path();
std::optional<std::string> resolve_external_ini_path();

}  // namespace ql
