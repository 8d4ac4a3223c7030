#pragma once
// The service: one per process, complete once constructed. It admits a request
// from its header (the Host it names, the route, the body that route takes),
// then answers it through the route's handler and finishes the answer.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "search/search_workers.h"
#include "server/application.h"
#include "web/api_info.h"
#include "web/host_allow_list.h"
#include "web/login_throttle.h"
#include "web/request_context.h"
#include "web/router.h"
#include "web/session_cookie.h"

namespace ql::web {

class Service : public server::Application {
 public:
  // `config` and `index` must outlive the service. `machine_names`: this
  // machine's own host names, which requests may name besides ALLOWED_HOSTS.
  Service(const AppConfig& config, SearchSource& index, const SessionKey& session_key,
          std::string resource_dir, const std::vector<std::string>& machine_names);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // A refusal (a Host that does not name this machine; a body its route does not
  // take, or a larger one), sent at once and closing the connection; else the
  // route, its kind of work and the most body it reads. Never throws.
  server::Admission admit(const Request& header) override;

  // Never throws. Answers 400 for a target that is not a valid URL, 404 and 405
  // from routing, 500 when a handler fails outside its own catch-all (the page
  // shell). Text answers are gzip-compressed where the client accepts it. HEAD
  // gets the GET answer's header only.
  server::Answer answer(const Request& request, server::Admission&& admission,
                        const std::string& peer_address, server::KeepAlive keep_alive) override;
  // The same on a slow worker, where a handler may defer the request instead.
  server::SlowAnswer answer_slow(const Request& request, server::Admission&& admission,
                                 const std::string& peer_address, bool may_defer) override;

 private:
  std::optional<StringResponse> check_host(const Request& header);
  void route(server::Admission& admission, const Request& header) const;
  Response respond(const Request& request, server::Admission&& admission, const std::string& peer_address,
                   Session& session, SlowTurn* slow);
  // The handler's answer, or 500 when it fails outside its own catch-all.
  Response guarded_response(const Request& request, server::Admission&& admission,
                            const std::string& peer_address, Session& session, SlowTurn* slow);
  // A changed session written back as a cookie, and the transport's last steps.
  server::Answer finished(Response&& response, const Request& request, const Session& session,
                          server::KeepAlive keep_alive);

  const AppConfig& config_;
  const std::string resource_dir_;
  const Router router_;
  const HostAllowList allowed_hosts_;
  RefusedHosts refused_hosts_;
  SessionCookies sessions_;
  LoginThrottle login_throttle_;
  const ConfigEnvelopes config_envelopes_;
  SearchWorkers search_workers_;
  const ServiceView view_;  // what handlers see of the above
};

}  // namespace ql::web
