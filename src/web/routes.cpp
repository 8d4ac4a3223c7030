/*
 * Builds the table that Router searches from top to bottom. Entries naming neither work nor limit
 * take Route's defaults, quick work and a body limit of 0, so a route whose handler reads a body
 * must state its limit, as the two login posts do. No two entries here match the same path.
 */
#include "web/routes.h"

#include "web/api_info.h"
#include "web/api_search.h"
#include "web/api_session.h"
#include "web/image_endpoints.h"
#include "web/page_shell.h"
#include "web/static_files.h"

namespace ql::web {

std::vector<Route> service_routes() {
  using enum Route::Shape;
  const auto get = http::verb::get;
  const auto post = http::verb::post;
  return {
      {get, prefix, "/static/", send_static_file},
      {get, exact, "/", index_page},
      {get, exact, "/api/search", api_search},
      {get, exact, "/search", search_page},
      {post, exact, "/api/login", api_login, Work::quick, kLoginFormLimit},
      {post, exact, "/login", login, Work::quick, kLoginFormLimit},
      {get, exact, "/api/logout", api_logout},
      {get, exact, "/logout", logout},
      {get, indexed, "/image/", image},
      // Decoding may take long: never on the threads that answer everything else.
      {get, indexed, "/thumb/", thumb, Work::slow},
      {get, exact, "/api/stats", api_stats},
      {get, exact, "/stats", stats},
      {get, exact, "/api/config", api_config},
  };
}

}  // namespace ql::web
