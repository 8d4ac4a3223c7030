#pragma once
// The service, built once at start-up, and the way one request goes through it:
// routing by method and decoded path (in registration order), the handler, and
// what every answer gets afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "web/api_session.h"
#include "web/host_allow_list.h"
#include "web/http_types.h"
#include "web/session_cookie.h"

namespace ql::web {

using Handler = std::function<Response(RequestContext&)>;

// Where a route's handler runs: on the network threads, or on the slow workers
// when it may take long (decoding), so that it never delays the other routes.
enum class Work { quick, slow };

class Router {
 public:
  // The path exactly; `body_limit` is the most body the handler reads (none by default).
  void add_exact(http::verb method, std::string path, Handler handler, Work work = Work::quick,
                 std::uint64_t body_limit = 0);
  // The prefix followed by a non-empty rest; captures the rest.
  void add_prefix(http::verb method, std::string prefix, Handler handler, Work work = Work::quick);
  // The prefix, a segment of decimal digits, "/" and a non-empty rest; captures both.
  void add_indexed(http::verb method, std::string prefix, Handler handler, Work work = Work::quick);

  struct Match {
    const Handler* handler = nullptr;  // null: no route for this method
    bool path_known = false;           // some route matched the path under another method
    Work work = Work::quick;
    std::uint64_t body_limit = 0;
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
    std::uint64_t body_limit;
  };
  static bool matches(const Route& route, std::string_view path, std::vector<std::string>& captures);

  std::vector<Route> routes_;
};

// The service: one per process, built once during start-up and never rebuilt.
struct Service {
  // Creates the HTTP application: the resource directory, the session key, the static route.
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Keeps the AppConfig under APP_CFG; it must outlive the indexer that refers to it.
  void store_config(std::unique_ptr<AppConfig> app_config);
  // Keeps the FileIndexer under INDEXER.
  void store_indexer(std::unique_ptr<FileIndexer> file_indexer);

  ServiceState state;
  Router router;
  // Built with the configuration, from ALLOWED_HOSTS and this machine's names.
  HostAllowList allowed_hosts;
  mutable RefusedHosts refused_hosts;

 private:
  SessionCookies sessions_;
  LoginThrottle login_throttle_;
  std::unique_ptr<AppConfig> config_;
  std::unique_ptr<FileIndexer> indexer_;  // declared after config_: destroyed first
};

// A request target, percent-decoded once: the path, and the query parameters in order.
struct DecodedTarget {
  std::string path;
  QueryParams query;
};
// Nothing when the target is neither in origin form nor an absolute URL.
std::optional<DecodedTarget> decode_target(std::string_view target);

// Routes one request and runs its handler; never throws. Answers 400 for a target
// that is not a valid URL, 404 and 405 from routing, 500 when a handler fails
// outside its own catch-all (the page shell). Text answers are gzip-compressed
// where the client accepts it. HEAD gets the GET answer's header only.
// `peer_address` is the client's IP address as text. With KeepAlive::never the
// answer closes the connection whatever the request asked.
enum class KeepAlive { as_requested, never };
http::message_generator handle_request(const Service& service, const Request& request,
                                       const std::string& peer_address,
                                       KeepAlive keep_alive = KeepAlive::as_requested);

// What a request may go on to, decided from its header alone, before any body is
// read: a refusal (a Host that does not name this machine; a body its route does
// not take, or a larger one), sent at once and closing the connection; else the
// most body its route reads. Never throws.
struct Admission {
  std::optional<StringResponse> refusal;
  std::uint64_t body_limit = 0;
};
Admission admit_request(const Service& service, const Request& header);

// Whether the request's route is slow work (see Work); never throws.
bool runs_as_slow_work(const Service& service, const Request& request);

}  // namespace ql::web
