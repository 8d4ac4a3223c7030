#pragma once
// A scripted machine for following the reclamation steps: it records every bind,
// command, signal and wait in one log and never touches a real process.
#include <signal.h>

#include <map>
#include <memory>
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
  // Held as the id and the generation it had when opened: once the id is reused
  // (a new generation), signals through it fail as a pidfd's do.
  class FakeProcess : public Process {
   public:
    FakeProcess(FakeReclaimSystem& system, int pid)
        : system_(system), pid_(pid), generation_(system.generation[pid]) {}
    int pid() const override { return pid_; }
    bool signal(int sig) override {
      system_.log.push_back("signal " + std::to_string(pid_) + " " + std::to_string(sig));
      if (!system_.alive.contains(pid_) || system_.generation[pid_] != generation_) return false;
      if (sig == SIGKILL || (sig == SIGTERM && !system_.ignores_term.contains(pid_)))
        system_.alive.erase(pid_);
      return true;
    }

   private:
    FakeReclaimSystem& system_;
    int pid_;
    int generation_;
  };
  std::unique_ptr<Process> open_process(int pid) override {
    auto process = std::make_unique<FakeProcess>(*this, pid);
    if (reused_once_opened.erase(pid)) reuse(pid);
    return process;
  }
  void wait_for_exit(const Processes&, std::chrono::milliseconds duration) override {
    wait(duration);
    for (int pid : reused_during_wait)
      if (!alive.contains(pid)) reuse(pid);
    reused_during_wait.clear();
  }
  // The process ends and a new one gets its id (and its name, the worst case).
  void reuse(int pid) {
    ++generation[pid];
    alive.insert(pid);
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
  std::map<int, int> generation;     // how often each id has been given to a new process
  std::set<int> reused_during_wait;  // ids that a new process takes while the caller waits
  std::set<int> reused_once_opened;  // ids reused right after they are opened, before any check
  std::vector<std::string> log;
};

}  // namespace ql::testing
