#pragma once
// The configuration sources, config.ini files and the command line, each read into
// a partial configuration; the twelve keys and how each one sets its field.
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace ql {

// An empty result when nothing exists at the path; throws std::runtime_error when
// the file exists but cannot be read or is not valid UTF-8.
PartialConfig parse_ini_file(const std::string& path);
// The lines of a config.ini file already read as UTF-8 text.
PartialConfig parse_ini_text(std::string_view text);
// The arguments after the program name, in order.
PartialConfig parse_cli_args(const std::vector<std::string>& args);

}  // namespace ql
