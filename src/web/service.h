#pragma once
// The service: one per process, built once during start-up and never rebuilt.
#include <memory>

#include "config/app_config.h"
#include "index/file_indexer.h"
#include "web/http_types.h"
#include "web/login_throttle.h"
#include "web/router.h"
#include "web/session_cookie.h"

namespace ql::web {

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

 private:
  SessionCookies sessions_;
  LoginThrottle login_throttle_;
  std::unique_ptr<AppConfig> config_;
  std::unique_ptr<FileIndexer> indexer_;  // declared after config_: destroyed first
};

}  // namespace ql::web
