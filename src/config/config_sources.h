#pragma once
// The three configuration sources, each read into a partial configuration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/partial_config.h"
#include "config/value_rules.h"

namespace ql {

// An empty result when nothing exists at the path; throws std::runtime_error when
// the file exists but cannot be read or is not valid UTF-8.
PartialConfig parse_ini_file(const std::string& path);
// The lines of a config.ini file already read as UTF-8 text.
PartialConfig parse_ini_text(std::string_view text);
// The arguments after the program name, in order.
PartialConfig parse_cli_args(const std::vector<std::string>& args);

// config.ini in the resource directory / the run directory, when something exists there.
std::optional<std::string> resolve_internal_ini_path();
std::optional<std::string> resolve_external_ini_path();

// load_config with the two files named explicitly (each optional).
AppConfig load_config_from(const std::optional<std::string>& internal_ini,
                           const std::optional<std::string>& external_ini,
                           const std::vector<std::string>& cli_args);

}  // namespace ql
