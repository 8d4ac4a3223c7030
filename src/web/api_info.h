#pragma once
// The info endpoints: the front end's configuration and the statistics.
#include <string>

#include "web/request_context.h"

namespace ql::web {

// The /api/config envelopes, made once: the configuration never changes after
// start-up, so the answer depends only on whether the session is logged in.
class ConfigEnvelopes {
 public:
  explicit ConfigEnvelopes(const AppConfig& config);
  const std::string& for_session(bool authed) const { return authed ? logged_in_ : logged_out_; }

 private:
  std::string logged_out_;
  std::string logged_in_;
};

// GET /api/config (open).
Response api_config(RequestContext& ctx);
// GET /api/stats (guarded) and its alias /stats.
Response api_stats(RequestContext& ctx);
Response stats(RequestContext& ctx);

}  // namespace ql::web
