#include <map>

#include "config/config_sources.h"
#include "config/key_table.h"
#include "platform/text_file.h"
#include "util/text.h"

namespace ql {
namespace {

// Lines end at LF, CR LF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + ((text.compare(end, 2, "\r\n") == 0) ? 2 : 1);
  }
  return lines;
}

}  // namespace

PartialConfig parse_ini_file(const std::string& path) {
  std::optional<std::string> text = read_utf8_file(path);
  return text ? parse_ini_text(*text) : PartialConfig{};
}

PartialConfig parse_ini_text(std::string_view text) {
  std::map<std::string, std::string> values;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_view(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // A byte-order mark is not white space: it stays part of the first key.
    values[trim(line.substr(0, equals))] = strip_value(line.substr(equals + 1));
  }
  return convert_keys(values, kFilePortFallback);
}

}  // namespace ql
