#include "app/startup.h"

#include <memory>
#include <string>
#include <vector>

#include "app/scan_console.h"
#include "config/load_config.h"
#include "index/file_indexer.h"
#include "media/endpoints.h"
#include "media/thumbnailer.h"
#include "platform/console.h"
#include "platform/resources.h"
#include "port/port_reclaimer.h"
#include "watch/watchers.h"
#include "web/api_info.h"
#include "web/api_search.h"
#include "web/api_session.h"
#include "web/page_shell.h"
#include "web/serve.h"

namespace ql {
namespace {

constexpr int kPortBusyExitStatus = 1;
// A failed start must not look like a clean end to a supervisor or a script.
constexpr int kStartupFailedExitStatus = 1;

// What start-up builds and keeps for the life of the process.
struct App {
  std::unique_ptr<web::Service> service;
  // Declared after the service, which owns the index: they end before it.
  watch::Watchers watchers;
};

// A watcher that fails to start costs live updates, not the service.
void start_watching(watch::Watchers& watchers, FileIndexer& indexer) {
  try {
    watchers.start(indexer);
  } catch (...) {
    console_line("文件监控启动失败: " + describe_current_exception());
  }
}

// Stages 5 and 6; false when the port could not be freed.
bool reclaim_and_serve(const web::Service& service) {
  const AppConfig& config = *service.state.APP_CFG;
  if (!ensure_port_free(config.port)) {
    console_line("端口 " + std::to_string(config.port) + " 已被占用，结束占用进程失败。");
    return false;
  }
  console_line("启动 Web 服务器: http://0.0.0.0:" + std::to_string(config.port) +
               "/ 项目名称: " + config.project_name);
  web::serve(service, config.port);
  return true;
}

// An open library on every interface is the default: the operator hears of it once.
void warn_if_open(const AppConfig& config) {
  if (config.auth_enabled) return;
  notice_line("未设置访问密码: 能连接到端口 " + std::to_string(config.port) +
              " 的任何人都能浏览和下载整个图库；在 config.ini 中设置 ACCESS_PASSWORD=密码（或在命令行给出 "
              "ACCESS_PASSWORD=密码）即可要求登录");
}

// Builds the service: the HTTP application and its session key first, then the
// configuration, the filled index, the watchers and the routes.
std::unique_ptr<App> create_app(const std::vector<std::string>& cli_args) {
  auto app = std::make_unique<App>();
  app->service = std::make_unique<web::Service>();
  web::Service& service = *app->service;
  service.store_config(std::make_unique<AppConfig>(load_config(cli_args)));
  warn_if_open(*service.state.APP_CFG);
  auto indexer = std::make_unique<FileIndexer>(*service.state.APP_CFG, index_failure_lines());
  scan_on_console(*indexer, terminal_scan_progress().get());
  start_watching(app->watchers, *indexer);
  service.store_indexer(std::move(indexer));
  register_routes(service);
  return app;
}

}  // namespace

int run_startup(int argc, char** argv) {
  try {
    raise_descriptor_limit();
    std::vector<std::string> cli_args(argv + 1, argv + argc);
    // Never destroyed: there is no orderly shutdown, and watchers and workers end with the process.
    const App& app = *create_app(cli_args).release();
    media::start_image_library(argv[0]);
    if (!reclaim_and_serve(*app.service)) return kPortBusyExitStatus;
  } catch (...) {
    console_line("启动失败: " + describe_current_exception());
    return kStartupFailedExitStatus;
  }
  return 0;
}

void register_routes(web::Service& service) {
  using namespace web;
  web::Router& router = service.router;
  const auto get = http::verb::get;
  const auto post = http::verb::post;
  router.add_exact(get, "/", index_page);
  router.add_exact(get, "/api/search", api_search);
  router.add_exact(get, "/search", search_page);
  router.add_exact(post, "/api/login", api_login, Work::quick, kLoginFormLimit);
  router.add_exact(post, "/login", login, Work::quick, kLoginFormLimit);
  router.add_exact(get, "/api/logout", api_logout);
  router.add_exact(get, "/logout", logout);
  router.add_indexed(get, "/image/", media::image);
  router.add_indexed(get, "/thumb/", media::thumb, Work::slow);
  router.add_exact(get, "/api/stats", api_stats);
  router.add_exact(get, "/stats", stats);
  router.add_exact(get, "/api/config", api_config);
}

}  // namespace ql
