/*
 * Each test sets up a fake system, asks the reclaimer to free a port or kill processes, and then
 * reads what happened from the fake. The fake keeps its living processes in a set and writes every
 * bind, command, signal and wait as a line of text in one log, so comparing the log checks both
 * the steps and their order. The expected order is a bind check, then the port's listeners, then
 * instances found by pgrep, then a kill by program name. Command answers must be set under the
 * exact command line before the call.
 */
#include "port/port_reclaimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "unit/port/fake_reclaim_system.h"

namespace ql {
namespace {

using testing::FakeReclaimSystem;
using Log = std::vector<std::string>;

// The log holds signals as numbers, so the expected lines are built from the same constants.
const std::string kTerm = std::to_string(SIGTERM);
const std::string kKill = std::to_string(SIGKILL);

class PortReclaimerTest : public ::testing::Test {
 protected:
  // Both entries are needed: the set says that the process lives, the map gives the name that
  // instance checks compare.
  void add_process(int pid, const std::string& name) {
    system_.alive.insert(pid);
    system_.names[pid] = name;
  }
  // Keeps the log's order; prefixes end in a space so that only that kind of line matches.
  Log log_of(const std::string& prefix) {
    Log matching;
    for (const std::string& line : system_.log)
      if (line.starts_with(prefix)) matching.push_back(line);
    return matching;
  }

  // Declared before the reclaimer, which refers to it, so it is built first and destroyed last.
  FakeReclaimSystem system_;
  PortReclaimer reclaimer_{system_, kProgramNames};
};

TEST_F(PortReclaimerTest, FreePortAnswersWithoutCommandsOrWaits) {
  system_.free_from_check = 1;
  EXPECT_TRUE(reclaimer_.ensure_port_free(8080));
  EXPECT_EQ(system_.log, Log{"bind v4 8080"});
}

TEST_F(PortReclaimerTest, IPv6BindAloneCountsAsAvailable) {
  system_.v6_free = true;
  EXPECT_TRUE(reclaimer_.ensure_port_free(8080));
  // The outer parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(system_.log, (Log{"bind v4 8080", "bind v6 8080"}));
}

TEST_F(PortReclaimerTest, PortsNoSocketAddressHoldsThrowBeforeAnythingRuns) {
  // Cut to 16 bits, these would become ports 0, 65535 and 0, so the range must be checked on the
  // full value.
  for (int64_t port : {int64_t{65536}, int64_t{-1}, int64_t{1} << 40}) {
    EXPECT_THROW(reclaimer_.ensure_port_free(port), std::out_of_range) << port;
  }
  EXPECT_TRUE(system_.log.empty());
  system_.free_from_check = 1;
  EXPECT_TRUE(reclaimer_.ensure_port_free(65535));
}

TEST_F(PortReclaimerTest, ListenersGetTermThenKillWhenTheyOutliveTheWait) {
  add_process(11, "server");
  add_process(12, "stubborn");
  system_.ignores_term.insert(12);
  system_.outputs["lsof -i TCP:8080 -sTCP:LISTEN -t"] = CommandOutput{0, "11\n12\n"};
  // The first check fails on both binds; the second, made after the listeners are dealt with,
  // succeeds on v4.
  system_.free_from_check = 2;
  EXPECT_TRUE(reclaimer_.ensure_port_free(8080));
  // Both listeners get SIGTERM before one shared wait. Signal 0 then only probes: 11 is gone, 12
  // still lives and gets SIGKILL.
  EXPECT_EQ(system_.log, (Log{"bind v4 8080", "bind v6 8080", "run lsof -i TCP:8080 -sTCP:LISTEN -t",
                              "signal 11 " + kTerm, "signal 12 " + kTerm, "wait 500", "signal 11 0",
                              "signal 12 0", "signal 12 " + kKill, "wait 500", "bind v4 8080"}));
}

TEST_F(PortReclaimerTest, UnfreeablePortRunsEveryStepAndSparesOthersAndItself) {
  add_process(20, "quartzLens");
  add_process(21, "vim");  // its command line mentions the program
  add_process(22, "quartzLens.exe");
  add_process(30, "quartzLens.exe");  // found only by name
  add_process(31, "quartzLens");
  add_process(100, "quartzLens");  // this process
  system_.ignores_term = {20, 22, 30, 31};
  // The two answers overlap and hold a blank line, this process and vim; only 20 and 22 may
  // remain, each once.
  system_.outputs["pgrep -f quartzLens"] = CommandOutput{0, "20\n21\n\n100\n"};
  system_.outputs["pgrep -f quartzLens.exe"] = CommandOutput{0, "21\n22\n20\n"};
  EXPECT_FALSE(reclaimer_.ensure_port_free(9000));

  EXPECT_EQ(log_of("run "), (Log{"run lsof -i TCP:9000 -sTCP:LISTEN -t", "run pgrep -f quartzLens",
                                 "run pgrep -f quartzLens.exe"}));
  // 31 goes before 30 because the kill by name takes the plain program name first, and it sends
  // SIGKILL at once.
  EXPECT_EQ(log_of("signal "),
            (Log{"signal 20 " + kTerm, "signal 22 " + kTerm, "signal 20 0", "signal 20 " + kKill,
                 "signal 22 0", "signal 22 " + kKill, "signal 31 " + kKill, "signal 30 " + kKill}));
  EXPECT_EQ(log_of("wait "), Log(4, "wait 500"));
  EXPECT_EQ(system_.alive, (std::set<int>{21, 100}));
}

TEST_F(PortReclaimerTest, ListenerOutputIsReadStrictly) {
  // One bad line voids the whole answer: 12 followed by abc gives no pids, not 12 alone.
  const std::pair<std::optional<CommandOutput>, std::vector<int>> cases[] = {
      {CommandOutput{0, "  12 \n\n 13\r\n"}, {12, 13}},
      {CommandOutput{0, "12\nabc\n"}, {}},
      {CommandOutput{0, "12 13\n"}, {}},
      {CommandOutput{0, ""}, {}},
      {CommandOutput{1, "12\n"}, {}},
      {std::nullopt, {}},  // lsof missing
  };
  for (const auto& [output, pids] : cases) {
    system_.outputs["lsof -i TCP:80 -sTCP:LISTEN -t"] = output;
    EXPECT_EQ(reclaimer_.find_port_pids(80), pids) << (output ? output->standard_output : "(missing)");
  }
}

TEST_F(PortReclaimerTest, KillNeverSignalsThisProcessOrAProcessGroup) {
  add_process(5, "x");
  // To kill(), 0 and negative ids mean process groups; 100 is the fake's own id.
  reclaimer_.kill_pids({0, -1, 100, 5});
  EXPECT_EQ(log_of("signal "), (Log{"signal 5 " + kTerm, "signal 5 0"}));
  EXPECT_EQ(log_of("wait "), Log{"wait 500"});
}

TEST_F(PortReclaimerTest, AProcessWhoseIdIsReusedIsNeverSignalledThroughIt) {
  // A listener that ends on SIGTERM while a new process takes its id before the
  // SIGKILL probe; an instance whose id is reused between pgrep and its name check;
  // a process killed by name whose id is reused likewise.
  struct Case {
    const char* what;
    std::function<void(FakeReclaimSystem&, PortReclaimer&)> act;
  };
  const Case cases[] = {
      {"after SIGTERM",
       [](FakeReclaimSystem& system, PortReclaimer& reclaimer) {
         system.reused_during_wait.insert(40);
         reclaimer.kill_pids({40});
       }},
      {"before the name check",
       [](FakeReclaimSystem& system, PortReclaimer& reclaimer) {
         system.outputs["pgrep -f quartzLens"] = CommandOutput{0, "40\n"};
         // The id changes hands once the process has been opened, so a name read before that no
         // longer vouches for it.
         system.reused_once_opened.insert(40);
         // Without this the call would go on to the kill by name, which the third case tests
         // separately.
         system.free_from_check = 3;  // free once the instances are dealt with
         reclaimer.ensure_port_free(9000);
       }},
      {"killed by name",
       [](FakeReclaimSystem& system, PortReclaimer& reclaimer) {
         system.reused_once_opened.insert(40);
         reclaimer.kill_by_name();
       }},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case, as the reuse of id 40 would otherwise carry over.
    FakeReclaimSystem system;
    PortReclaimer reclaimer(system, kProgramNames);
    system.alive.insert(40);
    system.names[40] = "quartzLens";
    c.act(system, reclaimer);
    EXPECT_TRUE(system.alive.contains(40)) << c.what;
    // Proves that the reuse took place; without it the check above could pass with the first
    // process simply left alone.
    EXPECT_GT(system.generation[40], 0) << c.what << ": the id was reused";
  }
}

TEST_F(PortReclaimerTest, MissingPgrepFindsNoInstances) {
  add_process(20, "quartzLens");
  // Process 20 exists, so the empty result comes from pgrep failing to start.
  system_.outputs["pgrep -f quartzLens"] = std::nullopt;
  EXPECT_TRUE(reclaimer_.find_instance_pids().empty());
}

}  // namespace
}  // namespace ql
