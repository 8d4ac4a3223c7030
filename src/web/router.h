#pragma once
// Routing by method and decoded path. A route is declared once, with the kind of
// work its answer is and the most body its handler reads; the table's order is
// the order of matching.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/application.h"
#include "web/request_context.h"

namespace ql::web {

using Handler = Response (*)(RequestContext&);
using server::Work;

struct Route {
  enum class Shape {
    exact,    // the path exactly
    prefix,   // the path followed by a non-empty rest; captures the rest
    indexed,  // the path, a segment of decimal digits, "/" and a non-empty rest; captures both
  };
  http::verb method;
  Shape shape;
  std::string_view path;
  Handler handler;
  Work work = Work::quick;
  std::uint64_t body_limit = 0;  // none by default
};

class Router {
 public:
  explicit Router(std::vector<Route> routes) : routes_(std::move(routes)) {}

  struct Match {
    std::optional<std::size_t> route;  // nothing: no route for this method and path
    bool path_known = false;           // some route matched the path under another method
  };
  // HEAD is routed as GET.
  Match match(http::verb method, std::string_view path) const;

  const Route& route(std::size_t index) const { return routes_.at(index); }
  // The segments that route `index`, which matched `path`, captures.
  std::vector<std::string> captures(std::size_t index, std::string_view path) const;

 private:
  static bool matches(const Route& route, std::string_view path);

  std::vector<Route> routes_;
};

}  // namespace ql::web
