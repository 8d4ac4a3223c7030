/*
 * Finds the handler for a request by walking the registered routes in the order they were added.
 * The add functions append to one list; a lookup tests an entry's path first, then its method, and
 * stops at the first entry that fits both. Earlier entries win, so a narrow route must be added
 * before a broader prefix that also covers it.
 */
#include "web/router.h"

#include <algorithm>

namespace ql::web {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool match_indexed(std::string_view rest, std::vector<std::string>& captures) {
  // Splits at the first slash only: "12/a/b" captures "12" and "a/b", while "12/" and "/a" fail.
  // The digits stay text, with no limit on their length.
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !all_digits(rest.substr(0, slash)) || slash + 1 == rest.size())
    return false;
  captures = {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  return true;
}

}  // namespace

void Router::add_exact(http::verb method, std::string path, Handler handler, Work work) {
  routes_.push_back({method, Kind::exact, std::move(path), std::move(handler), work});
}

void Router::add_prefix(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::prefix, std::move(prefix), std::move(handler), work});
}

void Router::add_indexed(http::verb method, std::string prefix, Handler handler, Work work) {
  routes_.push_back({method, Kind::indexed, std::move(prefix), std::move(handler), work});
}

bool Router::matches(const Route& route, std::string_view path, std::vector<std::string>& captures) {
  if (route.kind == Kind::exact) return path == route.path;
  if (!path.starts_with(route.path) || path.size() == route.path.size()) return false;
  std::string_view rest = path.substr(route.path.size());
  if (route.kind == Kind::indexed) return match_indexed(rest, captures);
  captures = {std::string(rest)};
  return true;
}

Router::Match Router::match(http::verb method, std::string_view path) const {
  if (method == http::verb::head) method = http::verb::get;
  Match result;
  for (const Route& route : routes_) {
    std::vector<std::string> captures;
    if (!matches(route, path, captures)) continue;
    if (route.method == method) {
      // Points into routes_, so adding a route afterwards can invalidate it.
      result.handler = &route.handler;
      result.work = route.work;
      result.captures = std::move(captures);
      result.path_known = true;
      return result;
    }
    // A wrong method does not end the search: a later route may take the same path with the right
    // one.
    result.path_known = true;
  }
  return result;
}

}  // namespace ql::web
