#pragma once
// A scripted machine for following the reclamation steps: it records every bind,
// command, signal and wait in one log and never touches a real process.
#include <signal.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "port/port_reclaimer.h"

namespace ql::testing {

class FakeReclaimSystem : public ReclaimSystem {
 public:
  bool can_bind(IpFamily family, uint16_t port) override {
    bool v4 = family == IpFamily::v4;
    log.push_back(std::string(v4 ? "bind v4 " : "bind v6 ") + std::to_string(port));
    if (v4) ++checks;
    return v4 ? checks >= free_from_check : v6_free;
  }
  std::optional<CommandOutput> run(const std::vector<std::string>& argv) override {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
    log.push_back("run " + line);
    auto it = outputs.find(line);
    if (it == outputs.end()) return CommandOutput{1, ""};
    return it->second;
  }
  bool signal(int pid, int sig) override {
    log.push_back("signal " + std::to_string(pid) + " " + std::to_string(sig));
    if (!alive.contains(pid)) return false;
    if (sig == SIGKILL || (sig == SIGTERM && !ignores_term.contains(pid))) alive.erase(pid);
    return true;
  }
  int own_pid() override { return own; }
  std::vector<int> running_pids() override { return {alive.begin(), alive.end()}; }
  std::optional<std::string> process_name(int pid) override {
    auto it = names.find(pid);
    if (it == names.end() || !alive.contains(pid)) return std::nullopt;
    return it->second;
  }
  void wait(std::chrono::milliseconds duration) override {
    log.push_back("wait " + std::to_string(duration.count()));
  }

  // The IPv4 bind succeeds from this check on (counted from 1).
  int free_from_check = 1 << 30;
  bool v6_free = false;
  int checks = 0;
  int own = 100;
  std::map<std::string, std::optional<CommandOutput>> outputs;  // by command line
  std::map<int, std::string> names;
  std::set<int> alive;
  std::set<int> ignores_term;
  std::vector<std::string> log;
};

}  // namespace ql::testing
