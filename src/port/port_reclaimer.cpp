/*
 * Frees a TCP port by ending the processes that keep it, in steps of growing reach: first the
 * listeners lsof reports, then program instances found with pgrep, then every process whose name
 * matches. The port is tested after each step, and the first success ends the work. PortReclaimer
 * holds the policy and reaches the system only through ReclaimSystem, which OsReclaimSystem
 * implements with the platform functions. Processes are opened as handles before they are judged
 * or signalled, so checks and signals concern the same process.
 */
#include "port/port_reclaimer.h"

#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "util/text.h"

namespace ql {
namespace {

// Time for signalled processes to end and for the system to release their sockets.
constexpr std::chrono::milliseconds kSettleTime{500};
constexpr int64_t kHighestPort = 65535;

// Checks the range before narrowing, since a cast alone would turn 65536 into port 0.
// ensure_port_free gets here through its first check, so a bad port throws before any process is
// signalled.
uint16_t socket_port(int64_t port) {
  if (port < 0 || port > kHighestPort) {
    throw std::out_of_range("port " + std::to_string(port) + " is outside 0-65535");
  }
  return static_cast<uint16_t>(port);
}

// Accepts one leading plus sign, so "+12" reads as 12.
std::optional<int> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_whole<int>(text);
}

// The non-empty lines of a command's output, each trimmed.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  output = trim_view(output);
  while (!output.empty()) {
    size_t end = std::min(output.find('\n'), output.size());
    std::string_view line = trim_view(output.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    // Steps past the newline. The last line has none, so end + 1 would exceed what is left and is
    // capped: for "12\n34" the first round removes 3 characters, the second 2 rather than 3.
    output.remove_prefix(std::min(end + 1, output.size()));
  }
  return lines;
}

// Keeps the order of first appearance; the linear search suits short lists.
void append_unique(std::vector<int>& ids, int id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

PortReclaimer::PortReclaimer(ReclaimSystem& system, std::vector<std::string> program_names)
    : system_(system), program_names_(std::move(program_names)) {}

// A free port returns at once with nothing signalled. Otherwise each step is followed by a settle
// wait and a new check, even if it found no process, because sockets may be released late. With
// 500 ms per settle, a port that stays taken costs at least 1.5 seconds.
bool PortReclaimer::ensure_port_free(int64_t port) {
  if (check_port_available(port)) return true;
  if (std::vector<int> listeners = find_port_pids(port); !listeners.empty()) kill_pids(listeners);
  if (settle_and_check(port)) return true;
  if (ReclaimSystem::Processes instances = find_instances(); !instances.empty()) kill_processes(instances);
  if (settle_and_check(port)) return true;
  kill_by_name();
  return settle_and_check(port);
}

bool PortReclaimer::settle_and_check(int64_t port) {
  system_.wait(kSettleTime);
  return check_port_available(port);
}

// One family is enough: IPv6 is tried only when the IPv4 bind fails, and the port counts as taken
// only when both fail.
bool PortReclaimer::check_port_available(int64_t port) {
  uint16_t number = socket_port(port);
  return system_.can_bind(IpFamily::v4, number) || system_.can_bind(IpFamily::v6, number);
}

std::vector<int> PortReclaimer::find_port_pids(int64_t port) {
  std::optional<CommandOutput> lsof =
      system_.run({"lsof", "-i", "TCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"});
  if (!lsof || lsof->exit_status != 0) return {};
  std::vector<int> pids;
  for (std::string_view line : output_lines(lsof->standard_output)) {
    std::optional<int> pid = parse_id(line);
    // One unreadable line discards the whole list, so nothing is signalled on output that was not
    // understood; pgrep below merely skips such a line.
    if (!pid) return {};
    pids.push_back(*pid);
  }
  return pids;
}

void PortReclaimer::kill_pids(const std::vector<int>& pids) { kill_processes(open_all(pids)); }

// Ids of 0 and below would address process groups, this process among them.
ReclaimSystem::Processes PortReclaimer::open_all(const std::vector<int>& pids) {
  ReclaimSystem::Processes processes;
  for (int pid : pids)
    if (pid > 0 && pid != system_.own_pid()) processes.push_back(system_.open_process(pid));
  return processes;
}

// The processes are held from before the first signal: one that ends on SIGTERM
// cannot pass the SIGKILL on to a process that gets its id meanwhile.
void PortReclaimer::kill_processes(const ReclaimSystem::Processes& processes) {
  // SIGTERM gives every process a chance to end by itself, and they share one wait instead of 500
  // ms each. Signal 0 then probes who is left, and only those get SIGKILL.
  for (const auto& process : processes) process->signal(SIGTERM);
  system_.wait_for_exit(processes, kSettleTime);
  for (const auto& process : processes)
    if (process->signal(0)) process->signal(SIGKILL);
}

// Returns bare ids: the handles are released on return, so the ids no longer pin the processes
// they came from.
std::vector<int> PortReclaimer::find_instance_pids() {
  std::vector<int> pids;
  for (const auto& process : find_instances()) pids.push_back(process->pid());
  return pids;
}

// Each process is opened before its name is read, so the name checked is that of
// the process opened (or, once its id is reused, the process opened is gone).
ReclaimSystem::Processes PortReclaimer::find_instances() {
  std::vector<int> found;
  for (const std::string& pattern : program_names_)
    for (int pid : pgrep(pattern)) append_unique(found, pid);
  ReclaimSystem::Processes processes = open_all(found);
  // pgrep matches whole command lines, so an editor showing the name would match too.
  std::erase_if(processes, [this](const auto& process) { return !is_instance_name(process->pid()); });
  return processes;
}

std::vector<int> PortReclaimer::pgrep(const std::string& pattern) {
  std::optional<CommandOutput> pgrep = system_.run({"pgrep", "-f", pattern});
  // A command that cannot start and a non-zero exit status both count as no match.
  if (!pgrep || pgrep->exit_status != 0) return {};
  std::vector<int> pids;
  for (std::string_view line : output_lines(pgrep->standard_output)) {
    if (std::optional<int> pid = parse_id(line)) pids.push_back(*pid);
  }
  return pids;
}

// Needs an exact match with one of the program names; a process whose name cannot be read is not
// an instance.
bool PortReclaimer::is_instance_name(int pid) {
  std::optional<std::string> name = system_.process_name(pid);
  return name && std::find(program_names_.begin(), program_names_.end(), *name) != program_names_.end();
}

// The last resort: scans all running processes without lsof or pgrep, and sends SIGKILL with no
// SIGTERM before it.
void PortReclaimer::kill_by_name() {
  ReclaimSystem::Processes processes = open_all(system_.running_pids());
  // Runs parallel to processes, index for index, so an unreadable name is stored as an empty
  // optional rather than skipped. Such an entry equals no program name.
  std::vector<std::optional<std::string>> names;
  for (const auto& process : processes) names.push_back(system_.process_name(process->pid()));
  for (const std::string& name : program_names_) {
    for (size_t i = 0; i < processes.size(); ++i)
      if (names[i] == name) processes[i]->signal(SIGKILL);
  }
}

bool ensure_port_free(int64_t port) {
  static OsReclaimSystem system;
  return PortReclaimer(system, kProgramNames).ensure_port_free(port);
}

bool OsReclaimSystem::can_bind(IpFamily family, uint16_t port) { return can_bind_wildcard(family, port); }

std::optional<CommandOutput> OsReclaimSystem::run(const std::vector<std::string>& argv) {
  return run_command(argv);
}

namespace {

// Adapts ProcessHandle to the Process interface; the handle lives as long as this object.
class OsProcess : public ReclaimSystem::Process {
 public:
  explicit OsProcess(int pid) : handle_(ProcessHandle::open(pid)) {}
  int pid() const override { return handle_.pid(); }
  bool signal(int signal) override { return handle_.signal(signal); }
  const ProcessHandle& handle() const { return handle_; }

 private:
  ProcessHandle handle_;
};

}  // namespace

std::unique_ptr<ReclaimSystem::Process> OsReclaimSystem::open_process(int pid) {
  return std::make_unique<OsProcess>(pid);
}

void OsReclaimSystem::wait_for_exit(const Processes& processes, std::chrono::milliseconds duration) {
  std::vector<const ProcessHandle*> handles;
  // The cast holds only for processes made by open_process of this class, which creates OsProcess
  // objects. The pointers borrow from processes, which outlives the wait.
  for (const auto& process : processes) handles.push_back(&static_cast<const OsProcess&>(*process).handle());
  ProcessHandle::wait_for_exit(handles, duration);
}

// The ql:: prefix picks the free function; without it the member would call itself. The same goes
// for the next two.
int OsReclaimSystem::own_pid() { return ql::own_pid(); }

std::vector<int> OsReclaimSystem::running_pids() { return ql::running_pids(); }

std::optional<std::string> OsReclaimSystem::process_name(int pid) { return ql::process_name(pid); }

void OsReclaimSystem::wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace ql
