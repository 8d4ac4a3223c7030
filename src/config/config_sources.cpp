/*
 * Reads one configuration source, a config.ini text or the command line, into a partial
 * configuration. Both parsers first collect raw text pairs in a map, then pass it to the same
 * conversion, which differs between them only in the fallback for PORT. Fields whose keys are
 * absent stay unset, which lets the caller layer several sources without one hiding another by
 * accident.
 */
#include "config/config_sources.h"

#include <map>

#include "config/value_rules.h"
#include "platform/filesystem.h"
#include "util/text.h"

namespace ql {
namespace {

using Values = std::map<std::string, std::string>;

// PORT's fallback differs by source: a broken PORT in a file still sets a port.
constexpr int64_t kFilePortFallback = 8080;
constexpr int64_t kCommandLinePortFallback = 9000;

const std::string* find(const Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

// An absent key leaves the field unset, while a value that does not parse sets the fallback.
// PAGE_SIZE=abc therefore yields 20 and, once layered, replaces a valid number from a source of
// lower precedence.
void set_number(const Values& values, const std::string& key, int64_t fallback,
                std::optional<int64_t>& field) {
  if (const std::string* value = find(values, key)) field = parse_number(*value).value_or(fallback);
}

std::vector<std::string> lower_all(std::vector<std::string> items) {
  for (std::string& item : items) item = to_lower(item);
  return items;
}

std::optional<PartialThumbnail> convert_thumbnail(const Values& values) {
  PartialThumbnail thumbnail;
  if (const std::string* value = find(values, "THUMBNAIL_ENABLED")) thumbnail.enabled = parse_bool(*value);
  if (const std::string* value = find(values, "THUMBNAIL_WIDTH")) thumbnail.width = parse_integer(*value);
  if (const std::string* value = find(values, "THUMBNAIL_HEIGHT")) thumbnail.height = parse_integer(*value);
  // An empty record would count as set and wipe out the thumbnail settings of an earlier source,
  // so none is returned.
  if (!thumbnail.enabled && !thumbnail.width && !thumbnail.height) return std::nullopt;
  return thumbnail;
}

// Converts the recognised keys (exact, case-sensitive names) of the raw key/value
// pairs of one source; every other key is ignored.
PartialConfig convert_keys(const Values& values, int64_t port_fallback) {
  PartialConfig config;
  if (const std::string* value = find(values, "PROJECT_NAME")) config.project_name = *value;
  if (const std::string* value = find(values, "SCAN_DIRS")) config.scan_dirs = parse_list(*value);
  if (const std::string* value = find(values, "IMAGE_FORMATS"))
    config.image_formats = lower_all(parse_list(*value));
  set_number(values, "MAX_FILE_SIZE_MB", 50, config.max_file_size_mb);
  set_number(values, "MAX_MEMORY_USAGE_MB", 0, config.max_memory_usage_mb);
  set_number(values, "PORT", port_fallback, config.port);
  // Presence decides, not content: an empty password is still set, and so can override one from a
  // source of lower precedence.
  if (const std::string* value = find(values, "ACCESS_PASSWORD")) config.access_password = *value;
  if (const std::string* value = find(values, "WEIGHTS")) config.weights = parse_weights(*value);
  set_number(values, "PAGE_SIZE", 20, config.page_size);
  config.thumbnail = convert_thumbnail(values);
  if (const std::string* value = find(values, "ALLOWED_HOSTS"))
    config.allowed_hosts = parse_host_list(*value);
  return config;
}

// Lines end at LF, CR LF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the whole break, so CR LF does not produce an extra empty line: in "a\r\nb" the
    // first line ends at 1 and the next starts at 3.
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
  Values values;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_view(raw);
    // The line is already trimmed, so indented comment lines are skipped too. A section header
    // without an equals sign is dropped by the test below.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // A byte-order mark is not white space: it stays part of the first key.
    values[trim(line.substr(0, equals))] = strip_value(line.substr(equals + 1));
  }
  return convert_keys(values, kFilePortFallback);
}

PartialConfig parse_cli_args(const std::vector<std::string>& args) {
  Values values;
  for (std::string_view token : args) {
    if (token.starts_with("--")) {
      token.remove_prefix(2);
    } else if (token.starts_with("-")) {
      token.remove_prefix(1);
    }
    size_t equals = token.find('=');
    if (equals == std::string_view::npos) continue;
    // Upper-casing happens only for arguments; keys in a file keep their case and must match
    // exactly. In both, a later duplicate replaces the earlier value.
    values[to_upper(trim_view(token.substr(0, equals)))] = strip_value(token.substr(equals + 1));
  }
  return convert_keys(values, kCommandLinePortFallback);
}

}  // namespace ql
