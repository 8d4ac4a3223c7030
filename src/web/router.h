#pragma once
// Routing by method and decoded path, in registration order.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_types.h"

namespace ql::web {

using Handler = std::function<Response(RequestContext&)>;

// Where a route's handler runs: on the network threads, or on the slow workers
// when it may take long (decoding), so that it never delays the other routes.
enum class Work { quick, slow };

class Router {
 public:
  // The path exactly.
  void add_exact(http::verb method, std::string path, Handler handler, Work work = Work::quick);
  // The prefix followed by a non-empty rest; captures the rest.
  void add_prefix(http::verb method, std::string prefix, Handler handler, Work work = Work::quick);
  // The prefix, a segment of decimal digits, "/" and a non-empty rest; captures both.
  void add_indexed(http::verb method, std::string prefix, Handler handler, Work work = Work::quick);

  struct Match {
    const Handler* handler = nullptr;  // null: no route for this method
    bool path_known = false;           // some route matched the path under another method
    Work work = Work::quick;
    std::vector<std::string> captures;
  };
  // HEAD is routed as GET.
  Match match(http::verb method, std::string_view path) const;

 private:
  enum class Kind { exact, prefix, indexed };
  struct Route {
    http::verb method;
    Kind kind;
    std::string path;
    Handler handler;
    Work work;
  };
  static bool matches(const Route& route, std::string_view path, std::vector<std::string>& captures);

  std::vector<Route> routes_;
};

}  // namespace ql::web
