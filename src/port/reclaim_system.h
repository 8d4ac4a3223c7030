#pragma once
// The operating-system services that port reclamation needs, behind one seam so
// that the reclamation steps can be followed without real processes or waits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bind_probe.h"
#include "platform/process.h"

namespace ql {

class ReclaimSystem {
 public:
  virtual ~ReclaimSystem() = default;
  virtual bool can_bind(IpFamily family, uint16_t port) = 0;
  virtual std::optional<CommandOutput> run(const std::vector<std::string>& argv) = 0;
  virtual bool signal(int pid, int signal) = 0;
  virtual int own_pid() = 0;
  virtual std::vector<int> running_pids() = 0;
  virtual std::optional<std::string> process_name(int pid) = 0;
  virtual void wait(std::chrono::milliseconds duration) = 0;
};

// The real machine.
class OsReclaimSystem : public ReclaimSystem {
 public:
  bool can_bind(IpFamily family, uint16_t port) override;
  std::optional<CommandOutput> run(const std::vector<std::string>& argv) override;
  bool signal(int pid, int signal) override;
  int own_pid() override;
  std::vector<int> running_pids() override;
  std::optional<std::string> process_name(int pid) override;
  void wait(std::chrono::milliseconds duration) override;
};

}  // namespace ql
