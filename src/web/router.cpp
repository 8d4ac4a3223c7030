/*
 * Finds the route for a method and a decoded path by trying the table in order, then cuts the
 * captured segments out of that path. match() and captures() split indexed paths with the same
 * helper, so they agree on where the number ends.
 */
#include "web/router.h"

#include "util/text.h"

namespace ql::web {

namespace {

// Where the digits of an indexed route's rest end, when the rest has that shape.
std::optional<std::size_t> indexed_slash(std::string_view rest) {
  // "3/a/b.jpg" gives 1; "3/" and "x/a" give nothing.
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !all_digits(rest.substr(0, slash)) || slash + 1 == rest.size())
    return std::nullopt;
  return slash;
}

}  // namespace

bool Router::matches(const Route& route, std::string_view path) {
  if (route.shape == Route::Shape::exact) return path == route.path;
  if (!path.starts_with(route.path) || path.size() == route.path.size()) return false;
  if (route.shape == Route::Shape::indexed) return indexed_slash(path.substr(route.path.size())).has_value();
  return true;
}

Router::Match Router::match(http::verb method, std::string_view path) const {
  if (method == http::verb::head) method = http::verb::get;
  Match result;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (!matches(routes_[i], path)) continue;
    // The search goes on, since a later route may take the same path with the right method.
    result.path_known = true;
    if (routes_[i].method == method) {
      result.route = i;
      return result;
    }
  }
  return result;
}

std::vector<std::string> Router::captures(std::size_t index, std::string_view path) const {
  const Route& matched = route(index);
  if (matched.shape == Route::Shape::exact) return {};
  std::string_view rest = path.substr(matched.path.size());
  if (matched.shape == Route::Shape::prefix) return {std::string(rest)};
  // Dereferenced without a test: the caller must pass a path that this very route matched.
  std::size_t slash = *indexed_slash(rest);
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

}  // namespace ql::web
