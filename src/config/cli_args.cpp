/*
 * Turns KEY=value arguments into a partial configuration, ignoring arguments without an equals
 * sign.
 */
#include <map>

#include "config/config_sources.h"
#include "config/key_table.h"
#include "util/text.h"

namespace ql {

PartialConfig parse_cli_args(const std::vector<std::string>& args) {
  std::map<std::string, std::string> values;
  for (std::string_view token : args) {
    if (token.starts_with("--")) {
      token.remove_prefix(2);
    } else if (token.starts_with("-")) {
      token.remove_prefix(1);
    }
    size_t equals = token.find('=');
    if (equals == std::string_view::npos) continue;
    // Keys are upper-cased, so --port=7000 sets PORT. The split is at the first equals sign, and a
    // repeated key keeps its last value.
    values[to_upper(trim_view(token.substr(0, equals)))] = strip_value(token.substr(equals + 1));
  }
  return convert_keys(values, kCommandLinePortFallback);
}

}  // namespace ql
