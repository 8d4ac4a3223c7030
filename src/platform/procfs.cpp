/*
 * Walks /proc for directory entries whose names are process ids, and reads a process's name from
 * its comm file; failures give empty results.
 */
#include "platform/procfs.h"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <memory>

namespace ql {
namespace {

std::optional<int> parse_pid(const char* name) {
  std::string_view text(name);
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole name must be a number: "12ab" parses as 12 but stops before the end, so it is
  // dropped, as is "self".
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<int> running_pids() {
  std::vector<int> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return pids;
  while (dirent* entry = ::readdir(dir.get())) {
    if (std::optional<int> pid = parse_pid(entry->d_name)) pids.push_back(*pid);
  }
  return pids;
}

std::optional<std::string> process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name)) return std::nullopt;
  return name;
}

}  // namespace ql
