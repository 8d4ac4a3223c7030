#include "app/startup.h"

#include <string>
#include <vector>

#include "app/app.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "port/port_reclaimer.h"
#include "server/serve.h"

namespace ql {
namespace {

constexpr int kPortBusyExitStatus = 1;
// A failed start must not look like a clean end to a supervisor or a script.
constexpr int kStartupFailedExitStatus = 1;

// Stages 5 and 6; false when the port could not be freed.
bool reclaim_and_serve(App& app) {
  const AppConfig& config = app.config();
  if (!ensure_port_free(config.port)) {
    console_line("端口 " + std::to_string(config.port) + " 已被占用，结束占用进程失败。");
    return false;
  }
  console_line("启动 Web 服务器: http://0.0.0.0:" + std::to_string(config.port) +
               "/ 项目名称: " + config.project_name);
  server::serve(app.service(), config.port, app.descriptors_held());
  return true;
}

}  // namespace

int run_startup(int argc, char** argv) {
  try {
    ignore_broken_pipes();
    return_large_blocks_to_system();
    raise_descriptor_limit();
    std::vector<std::string> cli_args(argv + 1, argv + argc);
    // Never destroyed: there is no orderly shutdown. The process ends by exiting
    // or by a signal, with the watchers and the server's threads still running.
    App& app = *new App(cli_args);
    if (!reclaim_and_serve(app)) return kPortBusyExitStatus;
  } catch (...) {
    console_line("启动失败: " + describe_current_exception());
    return kStartupFailedExitStatus;
  }
  return 0;
}

}  // namespace ql
