#include "web/service.h"

#include "config/load_config.h"
#include "web/static_files.h"

namespace ql::web {

Service::Service() : sessions_(draw_session_key(), boot_clock()), login_throttle_(boot_clock()) {
  state.resource_dir = resource_dir();
  state.sessions = &sessions_;
  state.login_throttle = &login_throttle_;
  router.add_prefix(http::verb::get, "/static/", send_static_file);
}

Service::~Service() = default;

void Service::store_config(std::unique_ptr<AppConfig> app_config) {
  config_ = std::move(app_config);
  state.APP_CFG = config_.get();
}

void Service::store_indexer(std::unique_ptr<FileIndexer> file_indexer) {
  indexer_ = std::move(file_indexer);
  state.INDEXER = indexer_.get();
}

}  // namespace ql::web
