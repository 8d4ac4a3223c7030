#include "config/load_config.h"

#include "config/config_sources.h"
#include "config/merge.h"

namespace ql {

AppConfig load_config_from(const std::optional<std::string>& internal_ini,
                           const std::optional<std::string>& external_ini,
                           const std::vector<std::string>& cli_args) {
  PartialConfig internal = internal_ini ? parse_ini_file(*internal_ini) : PartialConfig{};
  PartialConfig external = external_ini ? parse_ini_file(*external_ini) : PartialConfig{};
  PartialConfig command_line = parse_cli_args(cli_args);
  // Precedence: external file over command line over internal file.
  PartialConfig merged;
  overlay(merged, internal);
  overlay(merged, command_line);
  overlay(merged, external);
  return build_app_config(merged);
}

AppConfig load_config(const std::vector<std::string>& cli_args) {
  std::optional<std::string> internal_ini = resolve_internal_ini_path();
  std::optional<std::string> external_ini = resolve_external_ini_path();
  return load_config_from(internal_ini, external_ini, cli_args);
}

}  // namespace ql
