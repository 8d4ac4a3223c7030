/*
 * Joins, compares, splits and resolves paths. Joining, comparing and splitting work on the text
 * alone, while resolving links, expanding a home directory and finding the current or executable
 * directory ask the system. The resolver keeps a queue of components still to walk beside a
 * link-free prefix already walked, and puts each link's target back at the front of the queue. A
 * failed system lookup gives a fallback value rather than an error.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>

#include "util/text.h"

namespace ql {
namespace {

// Links followed in one resolution; the kernel's own limit (MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

// Empty pieces are dropped, so `a//b/` gives `a` and `b`. At the front the pieces go in as one
// block and keep their order: `x/y` put before a waiting `c` leaves `x`, `y`, `c`.
void append_components(std::string_view path, std::deque<std::string>& out, bool at_front) {
  std::deque<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) parts.emplace_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  if (at_front)
    out.insert(out.begin(), parts.begin(), parts.end());
  else
    out.insert(out.end(), parts.begin(), parts.end());
}

// The target text of a symbolic link; nothing when `path` is not a link.
std::optional<std::string> link_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
  // readlink cuts a long target silently, so a completely filled buffer counts as truncated.
  if (n <= 0 || n == static_cast<ssize_t>(sizeof(buffer))) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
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

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path;
  join_path_into(path, dir, name);
  return path;
}

// Neither view may point into `out`: reserve can move its storage, and assign overwrites it before
// `name` is read.
void join_path_into(std::string& out, std::string_view dir, std::string_view name) {
  if (dir.empty() || (!name.empty() && name.front() == '/')) {
    out.assign(name);
    return;
  }
  out.reserve(dir.size() + 1 + name.size());
  out.assign(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
}

bool path_within(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  // With root `/data`, `/data/x` passes and `/database` does not. Only text is compared, so
  // callers resolve links and `..` first.
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// Component by component, as the kernel walks a path, except that `..` applies
// to the text resolved so far (which holds no links) and a component that does
// not exist is kept as written instead of ending the walk. Everything after a
// missing component is still examined: `missing/../link` must resolve `link`.
std::string real_path(const std::string& path) {
  std::deque<std::string> pending;
  if (path.empty() || path.front() != '/') append_components(current_dir(), pending, false);
  append_components(path, pending, false);
  std::string resolved = "/";
  int hops_left = kMaxLinkHops;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The parent of `/` is `/`, so `..` cannot climb above the root.
      resolved = parent_path(resolved);
      continue;
    }
    std::string candidate = join_path(resolved, part);
    // Once the hops are spent, components are no longer looked up as links, which is what ends a
    // loop.
    if (hops_left > 0) {
      if (std::optional<std::string> target = link_target(candidate)) {
        --hops_left;
        append_components(*target, pending, true);
        // A relative target continues from the link's own directory, since `resolved` does not yet
        // include the link. `/srv/pic` pointing to `../data` queues `..` and `data` and ends as
        // `/data`.
        if (target->front() == '/') resolved.assign(1, '/');
        continue;
      }
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

std::string expand_user(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  size_t slash = path.find('/');
  // In `~ann/x` the slash is at 4, so three characters are taken; `~/x` gives an empty name, which
  // means the current user.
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

std::string file_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A name made only of dots gives npos here, which exceeds the dot's position, so it has no
  // extension.
  if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return {};
  return to_lower(name.substr(dot + 1));
}

std::string base_name(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For `/a/b/`, `end` is 4 and the slash found is at 2, which leaves `b`.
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
