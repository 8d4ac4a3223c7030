/*
 * Produces the effective configuration in two phases. Each source is parsed into a partial
 * configuration and laid over an empty one from lowest to highest precedence; the merged result is
 * then copied onto the built-in defaults, with the scan directories checked and the login switch
 * derived. Working with optional fields until the end is what separates a setting left out from
 * one set to its default value.
 */
#include "config/load_config.h"

#include <algorithm>
#include <stdexcept>

#include "config/config_sources.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace ql {
namespace {

constexpr const char* kIniName = "config.ini";

// Tests only that something exists at the path; reading it is left to the parser.
std::optional<std::string> existing(const std::string& path) {
  if (!stat_path(path)) return std::nullopt;  // links followed: a dangling one is no file
  return path;
}

// Keeps the result optional, so that a field no source sets is still recognisable as unset after
// merging.
template <typename T>
void replace_if_set(std::optional<T>& base, const std::optional<T>& top) {
  if (top) base = top;
}

// Ends the optional stage: an unset value leaves the default already in the field.
template <typename T>
void take_if_set(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// Entries a configured thumbnail record lacks keep their defaults.
ThumbnailConfig effective_thumbnail(const std::optional<PartialThumbnail>& thumbnail) {
  ThumbnailConfig effective;
  if (!thumbnail) return effective;
  take_if_set(effective.width, thumbnail->width);
  take_if_set(effective.height, thumbnail->height);
  return effective;
}

// ['/a', '~/b']
std::string quoted_list(const std::vector<std::string>& entries) {
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + entries[i] + "'";
  }
  return text + "]";
}

// The configured scan directories as real paths of existing directories, first
// occurrence kept; the current directory when none is configured. Throws
// std::runtime_error naming every configured entry that is not a directory.
std::vector<std::string> normalise_scan_dirs(const std::vector<std::string>& configured) {
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  for (const std::string& entry : configured) {
    // Duplicates are judged on the resolved path, so a directory and a symbolic link to it count
    // as one.
    std::string path = real_path(expand_user(entry));
    if (!is_directory(path)) {
      // Keeps the entry as configured, not the resolved path, so the error shows the text the
      // operator wrote.
      rejected.push_back(entry);
    } else if (std::find(accepted.begin(), accepted.end(), path) == accepted.end()) {
      accepted.push_back(path);
    }
  }
  // Thrown after the loop so that one error lists every bad entry. One bad entry is enough to
  // fail, even when others are usable.
  if (!rejected.empty()) throw std::runtime_error("配置的扫描目录不可访问: " + quoted_list(rejected));
  // Reached with nothing accepted only if nothing was configured, since rejected entries have
  // already thrown. This keeps the list from ever being empty.
  if (accepted.empty()) accepted.push_back(real_path(current_dir()));
  return accepted;
}

// The effective configuration from the merged sources: defaults filled in, scan
// directories normalised (which may throw), authentication derived.
AppConfig build_app_config(const PartialConfig& merged) {
  AppConfig config;
  take_if_set(config.project_name, merged.project_name);
  config.scan_dirs_raw = merged.scan_dirs.value_or(std::vector<std::string>{});
  config.scan_dirs = normalise_scan_dirs(config.scan_dirs_raw);
  take_if_set(config.image_formats, merged.image_formats);
  take_if_set(config.max_file_size_mb, merged.max_file_size_mb);
  take_if_set(config.max_memory_usage_mb, merged.max_memory_usage_mb);
  take_if_set(config.port, merged.port);
  take_if_set(config.access_password, merged.access_password);
  // Depends on the password assigned just above; an empty one, whether by default or set
  // explicitly, turns login off.
  config.auth_enabled = !config.access_password.empty();
  take_if_set(config.weights, merged.weights);
  take_if_set(config.page_size, merged.page_size);
  config.thumbnail = effective_thumbnail(merged.thumbnail);
  take_if_set(config.allowed_hosts, merged.allowed_hosts);
  return config;
}

}  // namespace

AppConfig load_config(const std::vector<std::string>& cli_args) {
  std::optional<std::string> internal_ini = resolve_internal_ini_path();
  std::optional<std::string> external_ini = resolve_external_ini_path();
  return load_config_from(internal_ini, external_ini, cli_args);
}

AppConfig load_config_from(const std::optional<std::string>& internal_ini,
                           const std::optional<std::string>& external_ini,
                           const std::vector<std::string>& cli_args) {
  PartialConfig internal = internal_ini ? parse_ini_file(*internal_ini) : PartialConfig{};
  PartialConfig external = external_ini ? parse_ini_file(*external_ini) : PartialConfig{};
  PartialConfig command_line = parse_cli_args(cli_args);
  // Precedence: external file over command line over internal file.
  PartialConfig merged;
  // The order of these calls is the precedence, as each overwrites what came before. With PORT
  // 7000 in the internal file, 7100 on the command line and 7200 in the external file, the result
  // is 7200; without the external entry it is 7100.
  overlay(merged, internal);
  overlay(merged, command_line);
  overlay(merged, external);
  return build_app_config(merged);
}

void overlay(PartialConfig& base, const PartialConfig& top) {
  replace_if_set(base.project_name, top.project_name);
  replace_if_set(base.scan_dirs, top.scan_dirs);
  replace_if_set(base.image_formats, top.image_formats);
  replace_if_set(base.max_file_size_mb, top.max_file_size_mb);
  replace_if_set(base.max_memory_usage_mb, top.max_memory_usage_mb);
  replace_if_set(base.port, top.port);
  replace_if_set(base.access_password, top.access_password);
  replace_if_set(base.weights, top.weights);
  replace_if_set(base.page_size, top.page_size);
  // Replaced as a unit, not entry by entry. If the base sets a width of 640 and a height of 480
  // and the top sets only a width of 200, the height is lost here and later becomes the default
  // 320.
  replace_if_set(base.thumbnail, top.thumbnail);
  replace_if_set(base.allowed_hosts, top.allowed_hosts);
}

// Resolving the path removes the parent step: /opt/x/bin leads to /opt/x/share/quartzLens.
std::string resource_dir() { return real_path(executable_dir() + "/../share/quartzLens"); }

std::string run_dir() { return executable_dir(); }

std::optional<std::string> resolve_internal_ini_path() { return existing(resource_dir() + "/" + kIniName); }

std::optional<std::string> resolve_external_ini_path() { return existing(run_dir() + "/" + kIniName); }

}  // namespace ql
