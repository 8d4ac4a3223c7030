#include "server/serve.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/resources.h"
#include "server/connection.h"
#include "server/fallback_server.h"
#include "server/pool_server.h"

namespace ql::server {

namespace {

std::uint16_t checked_port(std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("端口超出范围: " + std::to_string(port));
  return static_cast<std::uint16_t>(port);
}

void run_pool(Application& application, std::uint16_t port, std::uint64_t held_elsewhere) {
  // A process held to fewer processors than the machine has is sized for those:
  // more network threads would only queue behind ones the kernel cannot run.
  unsigned cpu = usable_processors();
  if (cpu == 0) throw std::runtime_error("无法确定处理器数量");
  PoolSettings settings;
  settings.port = port;
  settings.network_threads = worker_count(cpu);
  settings.slow_workers = slow_worker_count(cpu);
  settings.slow_queue_limit = kSlowQueuePerWorker * settings.slow_workers;
  settings.max_connections = connection_cap(descriptor_limit(), held_elsewhere, settings.slow_workers);
  run_pool_server(application, settings);
}

}  // namespace

unsigned worker_count(unsigned cpu) { return std::max(cpu, std::min(2 * cpu, 16u)); }

unsigned slow_worker_count(unsigned cpu) { return std::max(1u, cpu * kSlowWorkersPerCore); }

std::size_t connection_cap(std::uint64_t descriptor_limit, std::uint64_t held_elsewhere,
                           unsigned slow_workers) {
  std::uint64_t reserve = kBaseDescriptorReserve + held_elsewhere + kDescriptorsPerSlowWorker * slow_workers;
  if (descriptor_limit <= reserve + kDescriptorsPerConnection) return 1;
  return static_cast<std::size_t>((descriptor_limit - reserve) / kDescriptorsPerConnection);
}

void serve(Application& application, std::int64_t port, std::uint64_t held_elsewhere) {
  std::uint16_t checked = checked_port(port);
  try {
    run_pool(application, checked, held_elsewhere);
    return;
  } catch (const std::exception& e) {
    // The single-threaded server takes over; the console stays as it is, the reason goes to the log.
    notice_line(std::string("多线程服务器无法运行，改用单线程服务器: ") + e.what());
  }
  run_fallback_server(application, checked);
}

}  // namespace ql::server
