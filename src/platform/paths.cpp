#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ql {
namespace {

std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) parts.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

// Links followed by hand through dangling targets; the kernel's own limit (MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

// The real path of an existing path; `dangling` tells whether it failed only
// because something along the way does not exist (rather than a link loop).
std::optional<std::string> resolve_existing(const std::string& path, bool& dangling) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    dangling = errno == ENOENT;
    return std::nullopt;
  }
  return std::string(buffer);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::optional<std::string> home_of(const std::string& user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
  }
  if (passwd* pw = ::getpwnam(user.c_str()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::string real_path_within(const std::string& path, int hops_left) {
  std::string absolute = (!path.empty() && path[0] == '/') ? path : join(current_dir(), path);
  // Resolve component by component so that a missing tail is kept as written and
  // `..` after a missing component is applied lexically. Once `..` has taken every
  // missing component back off, the path exists again and its links count again:
  // "missing/../link" is the link's target, never the link's name.
  std::string resolved = "/";
  size_t missing = 0;  // components at the end of `resolved` that do not exist
  for (const std::string& part : split_components(absolute)) {
    if (part == ".") continue;
    if (part == "..") {
      resolved = parent_path(resolved);
      if (missing > 0) --missing;
      continue;
    }
    std::string candidate = join(resolved, part);
    if (missing == 0) {
      bool dangling = false;
      if (auto real = resolve_existing(candidate, dangling)) {
        resolved = *real;
        continue;
      }
      // A dangling link still resolves to its target's text, as far as it goes;
      // a link loop stays as written.
      struct stat st;
      if (dangling && hops_left > 0 && ::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(candidate.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
          std::string link(target, static_cast<size_t>(n));
          if (link == candidate) return candidate;
          resolved = real_path_within(link[0] == '/' ? link : join(resolved, link), hops_left - 1);
          continue;
        }
      }
    }
    ++missing;
    resolved = candidate;
  }
  return resolved;
}

}  // namespace

std::string real_path(const std::string& path) { return real_path_within(path, kMaxLinkHops); }

std::string expand_user(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home = home_of(user);
  if (!home) return path;
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (*home == "/" && !rest.empty()) return rest;
  return *home + rest;
}

std::string current_dir() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return "/";
  return buffer;
}

std::string executable_dir() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return current_dir();
  return parent_path(std::string(buffer, static_cast<size_t>(n)));
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string base_name(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return path.substr(0, end);
  if (end == 1 && path[0] == '/') return "";
  return path.substr(slash + 1, end - slash - 1);
}

std::string parent_path(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace ql
