#include "app/startup.h"

#include <string>
#include <vector>

#include "app/create_app.h"
#include "media/endpoints.h"
#include "platform/console.h"
#include "platform/resources.h"
#include "port/port_reclaimer.h"
#include "web/envelope.h"
#include "web/serve.h"

namespace ql {
namespace {

constexpr int kPortBusyExitStatus = 1;
// A failed start must not look like a clean end to a supervisor or a script.
constexpr int kStartupFailedExitStatus = 1;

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

}  // namespace

int run_startup(int argc, char** argv) {
  try {
    raise_descriptor_limit();
    std::vector<std::string> cli_args(argv + 1, argv + argc);
    // Never destroyed: there is no orderly shutdown, and watchers and workers end with the process.
    const web::Service& service = *create_app(cli_args).release();
    media::init_image_library(argv[0]);
    if (!reclaim_and_serve(service)) return kPortBusyExitStatus;
  } catch (...) {
    console_line("启动失败: " + web::describe_current_exception());
    return kStartupFailedExitStatus;
  }
  return 0;
}

}  // namespace ql
