/*
 * Locates the two optional config.ini files relative to the executable, not to the current
 * directory, so the place the program is launched from does not matter.
 */
#include "config/config_sources.h"
#include "config/load_config.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace ql {
namespace {

constexpr const char* kIniName = "config.ini";

std::optional<std::string> existing(const std::string& path) {
  if (!stat_path(path)) return std::nullopt;  // links followed: a dangling one is no file
  return path;
}

}  // namespace

// An executable in /opt/x/bin gives /opt/x/share/quartzLens once the parent step is resolved.
std::string resource_dir() { return real_path(executable_dir() + "/../share/quartzLens"); }

std::string run_dir() { return executable_dir(); }

std::optional<std::string> resolve_internal_ini_path() { return existing(resource_dir() + "/" + kIniName); }

std::optional<std::string> resolve_external_ini_path() { return existing(run_dir() + "/" + kIniName); }

}  // namespace ql
