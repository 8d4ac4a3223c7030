#pragma once
// Frees a TCP port before the server binds it: first the listeners on the port,
// then the other instances of the program, last a forced kill by process name.
#include <cstdint>
#include <string>
#include <vector>

#include "port/reclaim_system.h"

namespace ql {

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
  std::vector<int> pgrep(const std::string& pattern);
  bool is_instance_name(int pid);
  bool settle_and_check(int64_t port);

  ReclaimSystem& system_;
  std::vector<std::string> program_names_;
};

}  // namespace ql
