#pragma once
// Frees a TCP port before the server binds it: first the listeners on the port,
// then the other instances of the program, last a forced kill by process name.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ql {

// The operating-system services that port reclamation needs, behind one seam so
// that the reclamation steps can be followed without real processes or waits.
class ReclaimSystem {
 public:
  // One process, opened before its id is checked (by its name, say): its signals
  // reach the process that was checked or none, even once the id is reused.
  class Process {
   public:
    virtual ~Process() = default;
    virtual int pid() const = 0;
    // False when refused or when the process has ended.
    virtual bool signal(int signal) = 0;
  };
  using Processes = std::vector<std::unique_ptr<Process>>;

  virtual ~ReclaimSystem() = default;
  virtual bool can_bind(IpFamily family, uint16_t port) = 0;
  virtual std::optional<CommandOutput> run(const std::vector<std::string>& argv) = 0;
  // Never null; a process already gone gives one whose signals fail.
  virtual std::unique_ptr<Process> open_process(int pid) = 0;
  virtual int own_pid() = 0;
  virtual std::vector<int> running_pids() = 0;
  virtual std::optional<std::string> process_name(int pid) = 0;
  virtual void wait(std::chrono::milliseconds duration) = 0;
  // Waits until every one has ended, at most `duration`.
  virtual void wait_for_exit(const Processes& processes, std::chrono::milliseconds duration) = 0;
};

// The real machine.
class OsReclaimSystem : public ReclaimSystem {
 public:
  bool can_bind(IpFamily family, uint16_t port) override;
  std::optional<CommandOutput> run(const std::vector<std::string>& argv) override;
  std::unique_ptr<Process> open_process(int pid) override;
  void wait_for_exit(const Processes& processes, std::chrono::milliseconds duration) override;
  int own_pid() override;
  std::vector<int> running_pids() override;
  std::optional<std::string> process_name(int pid) override;
  void wait(std::chrono::milliseconds duration) override;
};

// The process names of an instance of this program.
inline const std::vector<std::string> kProgramNames{"quartzLens", "quartzLens.exe"};

class PortReclaimer {
 public:
  // `program_names` are both the pgrep patterns and the exact process names an
  // instance must have (at most 15 bytes, the kernel's limit for a process name).
  PortReclaimer(ReclaimSystem& system, std::vector<std::string> program_names);

  bool ensure_port_free(int64_t port);
  // Throws std::out_of_range for a port that no socket address can hold.
  bool check_port_available(int64_t port);
  std::vector<int> find_port_pids(int64_t port);
  void kill_pids(const std::vector<int>& pids);
  // Other running instances: found by command line, kept only when the process
  // name is one of the program names; without duplicates and without this process.
  std::vector<int> find_instance_pids();
  // SIGKILL to every process named exactly like the program, this one spared.
  void kill_by_name();

 private:
  void kill_processes(const ReclaimSystem::Processes& processes);
  ReclaimSystem::Processes open_all(const std::vector<int>& pids);
  ReclaimSystem::Processes find_instances();
  std::vector<int> pgrep(const std::string& pattern);
  bool is_instance_name(int pid);
  bool settle_and_check(int64_t port);

  ReclaimSystem& system_;
  std::vector<std::string> program_names_;
};

// PortReclaimer on the real machine with this program's names: true when the port
// can be bound at the end, after freeing it if need be. Throws std::out_of_range
// for a port number no socket address can hold (above 65535).
bool ensure_port_free(int64_t port);

}  // namespace ql
