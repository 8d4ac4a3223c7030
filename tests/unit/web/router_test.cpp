/*
 * Checks how a routing table resolves a method and path, and how many worker threads a processor
 * count gives. Each router test registers the same stub handler under several routes, calls
 * match() and reads the handler, path_known, captures and work it returns. The stub is never run,
 * so the table alone decides each outcome.
 */
#include "web/service.h"

#include <gtest/gtest.h>

#include "web/serve.h"

namespace ql::web {
namespace {

Response none(RequestContext&) { return EmptyResponse{}; }

TEST(Router, MatchesByTableOrderMethodAndSegments) {
  Router router;
  router.add_prefix(http::verb::get, "/static/", none);
  router.add_exact(http::verb::get, "/", none);
  router.add_exact(http::verb::post, "/api/login", none);
  router.add_indexed(http::verb::get, "/image/", none);
  struct Case {
    http::verb method;
    std::string path;
    bool found;
    bool known;
    std::vector<std::string> captures;
  };
  // A row with found false but known true is a path that exists under another method, such as POST
  // on "/". HEAD finds the GET route. An index must be digits only and is captured as text, so
  // "007" keeps its zeros while "1a" and "-1" match nothing.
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
    EXPECT_EQ(match.handler != nullptr, c.found) << c.path;
    EXPECT_EQ(match.path_known, c.known) << c.path;
    if (c.found) {
      EXPECT_EQ(match.captures, c.captures) << c.path;
    }
  }
}

TEST(Router, TellsWhichRoutesAreSlowWork) {
  Router router;
  router.add_exact(http::verb::get, "/api/search", none);
  router.add_indexed(http::verb::get, "/thumb/", none, Work::slow);
  EXPECT_EQ(router.match(http::verb::get, "/api/search").work, Work::quick);
  EXPECT_EQ(router.match(http::verb::get, "/thumb/0/a.jpg").work, Work::slow);
  EXPECT_EQ(router.match(http::verb::head, "/thumb/0/a.jpg").work, Work::slow);
  EXPECT_EQ(router.match(http::verb::post, "/thumb/0/a.jpg").work, Work::quick);  // 405, answered at once
}

TEST(WorkerCount, FollowsTheProcessorCount) {
  struct Case {
    unsigned cpu, threads;
  };
  // Two threads per processor up to 16 threads, then one per processor: 6 gives 12, both 8 and 12
  // give 16, and 24 gives 24.
  for (const Case& c : {Case{1, 2}, Case{2, 4}, Case{3, 6}, Case{4, 8}, Case{6, 12}, Case{8, 16},
                        Case{12, 16}, Case{16, 16}, Case{24, 24}, Case{32, 32}})
    EXPECT_EQ(worker_count(c.cpu), c.threads) << c.cpu;
}

}  // namespace
}  // namespace ql::web
