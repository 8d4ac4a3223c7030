#include "app/app.h"

#include "app/scan_console.h"
#include "config/load_config.h"
#include "platform/console.h"
#include "platform/host_names.h"

namespace ql {

namespace {

// Per scan directory: its inotify instance and the directory a rescan has open.
constexpr std::uint64_t kDescriptorsPerScanDir = 2;

// An open library on every interface is the default: the operator hears of it once.
void warn_if_open(const AppConfig& config) {
  if (config.auth_enabled) return;
  notice_line("未设置访问密码: 能连接到端口 " + std::to_string(config.port) +
              " 的任何人都能浏览和下载整个图库；在 config.ini 中设置 ACCESS_PASSWORD=密码（或在命令行给出 "
              "ACCESS_PASSWORD=密码）即可要求登录");
}

AppConfig loaded_config(const std::vector<std::string>& cli_args) {
  AppConfig config = load_config(cli_args);
  warn_if_open(config);
  return config;
}

}  // namespace

// The session key comes first, before anything is read.
App::App(const std::vector<std::string>& cli_args) : App(web::draw_session_key(), cli_args) {}

App::App(const web::SessionKey& session_key, const std::vector<std::string>& cli_args)
    : config_(loaded_config(cli_args)),
      index_(config_, index_failure_lines()),
      service_(config_, index_, session_key, resource_dir(), machine_host_names()) {
  scan_on_console(index_, terminal_scan_progress().get());
  // A watcher that fails to start costs live updates, not the service.
  try {
    watchers_.start(index_);
  } catch (...) {
    console_line("文件监控启动失败: " + describe_current_exception());
  }
}

std::uint64_t App::descriptors_held() const { return kDescriptorsPerScanDir * config_.scan_dirs.size(); }

}  // namespace ql
