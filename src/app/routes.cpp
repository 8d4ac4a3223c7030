/*
 * Binds each HTTP method and path to its handler on the service's router, with separate entries
 * for the pages and for their counterparts under /api/.
 */
#include "app/routes.h"

#include "media/endpoints.h"
#include "web/api_info.h"
#include "web/api_search.h"
#include "web/api_session.h"
#include "web/page_shell.h"

namespace ql {

using namespace web;

void register_routes(Service& service) {
  Router& router = service.router;
  const auto get = http::verb::get;
  const auto post = http::verb::post;
  router.add_exact(get, "/", index_page);
  router.add_exact(get, "/api/search", api_search);
  router.add_exact(get, "/search", search_page);
  router.add_exact(post, "/api/login", api_login);
  router.add_exact(post, "/login", login);
  router.add_exact(get, "/api/logout", api_logout);
  router.add_exact(get, "/logout", logout);
  router.add_indexed(get, "/image/", media::image);
  // Thumbnails are the one entry marked as slow work; every other registration here leaves that
  // argument at its default.
  router.add_indexed(get, "/thumb/", media::thumb, Work::slow);
  router.add_exact(get, "/api/stats", api_stats);
  router.add_exact(get, "/stats", stats);
  router.add_exact(get, "/api/config", api_config);
}

}  // namespace ql
