#include "web/serve.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/fallback_server.h"
#include "web/pool_server.h"

namespace ql::web {
namespace {

uint16_t checked_port(int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("端口超出范围: " + std::to_string(port));
  return static_cast<uint16_t>(port);
}

void run_pool(const Service& service, uint16_t port) {
  unsigned cpu = std::thread::hardware_concurrency();
  if (cpu == 0) throw std::runtime_error("无法确定处理器数量");
  run_pool_server(service, port, worker_count(cpu));
}

}  // namespace

unsigned worker_count(unsigned cpu) { return std::max(cpu, std::min(2 * cpu, 16u)); }

void serve(const Service& service, int64_t port) {
  uint16_t checked = checked_port(port);
  try {
    run_pool(service, checked);
    return;
  } catch (const std::exception&) {
    // The pool server could not run: the single-threaded server takes over.
  }
  run_fallback_server(service, checked);
}

}  // namespace ql::web
