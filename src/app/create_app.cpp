/*
 * Assembles a service in dependency order: the configuration is loaded and stored first, the
 * indexer is built from it, scanned and watched, and only then handed to the service, before the
 * routes are registered.
 */
#include "app/create_app.h"

#include "app/routes.h"
#include "config/load_config.h"
#include "index/file_indexer.h"
#include "platform/console.h"
#include "web/envelope.h"

namespace ql {
namespace {

// A watcher that fails to start costs live updates, not the service.
void start_watching(FileIndexer& indexer) {
  try {
    indexer.start_watch();
  } catch (...) {
    console_line("文件监控启动失败: " + web::describe_current_exception());
  }
}

}  // namespace

std::unique_ptr<web::Service> create_app(const std::vector<std::string>& cli_args) {
  auto service = std::make_unique<web::Service>();
  service->store_config(std::make_unique<AppConfig>(load_config(cli_args)));
  auto indexer = std::make_unique<FileIndexer>(*service->state.APP_CFG);
  indexer->initial_scan(terminal_scan_progress().get());
  // Has to come before the move below, which leaves the local pointer empty.
  start_watching(*indexer);
  service->store_indexer(std::move(indexer));
  register_routes(*service);
  return service;
}

}  // namespace ql
