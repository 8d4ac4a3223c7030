/*
 * Checks how a request finds its route and how many threads the server gets. The router first
 * matches method and path to a table entry, then extracts the captured parts from the path in a
 * separate call. A match also says whether the path is known under another method, which separates
 * a wrong method from an unknown path. The service's own table is used to check which routes are
 * marked as slow work.
 */
#include "web/router.h"

#include <gtest/gtest.h>

#include "server/serve.h"
#include "web/routes.h"

namespace ql::web {
namespace {

using enum Route::Shape;

// Only fills the handler column; these tests match routes and do not run them.
Response none(RequestContext&) { return EmptyResponse{}; }

TEST(Router, MatchesByTableOrderMethodAndSegments) {
  // Three shapes are covered: exact compares the whole path, prefix captures what follows it, and
  // indexed captures a run of digits and then the rest after a slash.
  Router router({
      {http::verb::get, prefix, "/static/", none},
      {http::verb::get, exact, "/", none},
      {http::verb::post, exact, "/api/login", none},
      {http::verb::get, indexed, "/image/", none},
  });
  struct Case {
    http::verb method;
    std::string path;
    bool found;
    bool known;
    std::vector<std::string> captures;
  };
  // HEAD is served by a GET route. The captured part may not be empty, so "/static/" and
  // "/image/1/" are unknown paths, and the index stays text, so "007" keeps its zeros.
  for (const Case& c : std::vector<Case>{
           {http::verb::get, "/", true, true, {}},
           {http::verb::head, "/", true, true, {}},
           {http::verb::post, "/", false, true, {}},
           {http::verb::get, "/api/login", false, true, {}},
           {http::verb::get, "/static/a/b.css", true, true, {"a/b.css"}},
           {http::verb::get, "/static/", false, false, {}},
           {http::verb::get, "/image/12/a/b c.jpg", true, true, {"12", "a/b c.jpg"}},
           {http::verb::get, "/image/007/x", true, true, {"007", "x"}},
           {http::verb::get, "/image/1a/x", false, false, {}},
           {http::verb::get, "/image/-1/x", false, false, {}},
           {http::verb::get, "/image//x", false, false, {}},
           {http::verb::get, "/image/1/", false, false, {}},
           {http::verb::get, "/nope", false, false, {}},
       }) {
    auto match = router.match(c.method, c.path);
    EXPECT_EQ(match.route.has_value(), c.found) << c.path;
    EXPECT_EQ(match.path_known, c.known) << c.path;
    if (c.found) {
      EXPECT_EQ(router.captures(*match.route, c.path), c.captures) << c.path;
    }
  }
}

TEST(Router, TheServiceTableTellsWhichRoutesAreSlowWork) {
  Router router(service_routes());
  // Looks up the route the way a server would before running it: match first, then read the work
  // kind from the table entry.
  auto work = [&](http::verb method, std::string_view path) {
    auto match = router.match(method, path);
    return match.route ? router.route(*match.route).work : Work::quick;  // unrouted: answered at once
  };
  EXPECT_EQ(work(http::verb::get, "/api/search"), Work::quick);
  EXPECT_EQ(work(http::verb::get, "/thumb/0/a.jpg"), Work::slow);
  // HEAD finds the GET route and so takes over its slow mark.
  EXPECT_EQ(work(http::verb::head, "/thumb/0/a.jpg"), Work::slow);
  EXPECT_EQ(work(http::verb::post, "/thumb/0/a.jpg"), Work::quick);  // 405, answered at once
  EXPECT_EQ(work(http::verb::get, "/image/0/a.jpg"), Work::quick);
}

TEST(WorkerCount, FollowsTheProcessorCount) {
  struct Case {
    unsigned cpu, threads;
  };
  // Twice the processor count up to 16 threads, and from there the larger of 16 and the count
  // itself: 6 gives 12, 12 gives 16 rather than 24, and 24 gives 24.
  for (const Case& c : {Case{1, 2}, Case{2, 4}, Case{3, 6}, Case{4, 8}, Case{6, 12}, Case{8, 16},
                        Case{12, 16}, Case{16, 16}, Case{24, 24}, Case{32, 32}})
    EXPECT_EQ(server::worker_count(c.cpu), c.threads) << c.cpu;
}

}  // namespace
}  // namespace ql::web
