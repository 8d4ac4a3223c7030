// Port reclamation against real processes that the tests start themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "port/port_reclaimer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ql {
namespace {

using testing::ChildProcess;
using testing::free_loopback_port;
using testing::spawn;
using testing::start_listener;

// Runs PortReclaimer on the real system against children the tests start: forked listeners on
// loopback ports and sleep processes under chosen names. The outcome is read from the signal that
// ended each child, or from its still running. Tests that free an occupied port use program names
// built from this process's id, which keeps the search by name on their own children. Tests that
// depend on lsof or pgrep are skipped where the tool is not installed.
bool command_exists(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string sleep_path() { return ::access("/bin/sleep", X_OK) == 0 ? "/bin/sleep" : "/usr/bin/sleep"; }

bool contains(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Serves only port checks and pid searches here, since it carries the real program names. The
// system is static, so it outlives the reclaimer returned by value.
PortReclaimer real_reclaimer() {
  static OsReclaimSystem system;
  return PortReclaimer(system, kProgramNames);
}

// The wide parameter lets 65536 arrive as it is; a uint16_t would turn it into 0.
bool check_port_available(int64_t port) { return real_reclaimer().check_port_available(port); }

// Reclaims with a program name that nothing else carries: should a port stay taken
// on a slow machine, the later steps then cannot reach a real instance elsewhere.
bool ensure_port_free_isolated(uint16_t port) {
  OsReclaimSystem system;
  return PortReclaimer(system, {"qlnone" + std::to_string(::getpid())}).ensure_port_free(port);
}

TEST(PortCheck, SeesAListenerAndTheFreedPort) {
  uint16_t port = free_loopback_port();
  ChildProcess listener = start_listener(port, false);
  ASSERT_GT(listener.pid(), 0);
  EXPECT_FALSE(check_port_available(port));
  ::kill(listener.pid(), SIGKILL);
  // kill only sends the signal. Waiting until the child is reaped ensures its socket is closed
  // before the port is checked again.
  ASSERT_TRUE(listener.wait_for_end().has_value());
  EXPECT_TRUE(check_port_available(port));
}

TEST(PortCheck, PortsAboveTheRangeThrow) {
  EXPECT_THROW(check_port_available(65536), std::out_of_range);
  // Cut to 16 bits, 70000 would be the valid port 4464 and nothing would throw.
  EXPECT_THROW(ensure_port_free(70000), std::out_of_range);
}

TEST(PortCheck, FreePortIsAvailable) { EXPECT_TRUE(ensure_port_free(free_loopback_port())); }

TEST(FindPortPids, FindsTheListenerAndNothingOnAFreePort) {
  if (!command_exists("lsof")) GTEST_SKIP() << "lsof is not installed";
  uint16_t port = free_loopback_port();
  EXPECT_TRUE(real_reclaimer().find_port_pids(port).empty());
  ChildProcess listener = start_listener(port, false);
  ASSERT_GT(listener.pid(), 0);
  // The listener opens its socket after the fork, so the child alone holds it and exactly one pid
  // is expected.
  EXPECT_EQ(real_reclaimer().find_port_pids(port), std::vector<int>{listener.pid()});
}

TEST(EnsurePortFree, ListenerEndsBySigterm) {
  if (!command_exists("lsof")) GTEST_SKIP() << "lsof is not installed";
  uint16_t port = free_loopback_port();
  ChildProcess listener = start_listener(port, false);
  ASSERT_GT(listener.pid(), 0);
  EXPECT_TRUE(ensure_port_free_isolated(port));
  // wait_for_end gives the signal that ended the child, so SIGTERM here means that SIGKILL was not
  // needed.
  EXPECT_EQ(listener.wait_for_end(), SIGTERM);
}

TEST(EnsurePortFree, ListenerIgnoringSigtermEndsBySigkill) {
  if (!command_exists("lsof")) GTEST_SKIP() << "lsof is not installed";
  uint16_t port = free_loopback_port();
  // The child ignores SIGTERM before it reports readiness, so the signal cannot arrive too early.
  ChildProcess listener = start_listener(port, true);
  ASSERT_GT(listener.pid(), 0);
  EXPECT_TRUE(ensure_port_free_isolated(port));
  EXPECT_EQ(listener.wait_for_end(), SIGKILL);
}

// Processes named after a per-run program name, so that no real instance elsewhere
// on the machine is ever touched.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!command_exists("pgrep")) GTEST_SKIP() << "pgrep is not installed";
    dir_ = temp_.path();
    // Linux keeps 15 characters of a process name; the prefix and a pid of up to seven digits make
    // at most 10.
    name_ = "qlt" + std::to_string(::getpid());
    std::filesystem::create_directory(dir_ + "/x-" + name_);
    // Linux names a process after the file it was started from, so sleep run through this link is
    // called name_.
    std::filesystem::create_symlink(sleep_path(), dir_ + "/" + name_);
    // Here the name is only in the directory part: the command line contains it, but the process
    // is called sleep.
    std::filesystem::create_symlink(sleep_path(), dir_ + "/x-" + name_ + "/sleep");
  }

  const std::string seconds_ = std::to_string(testing::kChildLifetimeSeconds);
  // Process name and command line both carry the name: an instance.
  ChildProcess start_instance() { return spawn(dir_ + "/" + name_, {dir_ + "/" + name_, seconds_}); }
  // Only the command line mentions the name: an editor, a tail, a wrapper.
  ChildProcess start_mention() {
    return spawn(dir_ + "/x-" + name_ + "/sleep", {dir_ + "/x-" + name_ + "/sleep", seconds_});
  }
  // Only the process name matches: found by name alone.
  ChildProcess start_named() { return spawn(dir_ + "/" + name_, {"sleep", seconds_}); }

  // Children are locals of the test bodies, so they are gone before the fixture and this
  // directory.
  testing::TempDir temp_;
  std::string dir_;
  std::string name_;
};

TEST_F(InstanceTest, OnlyProcessesWithTheProgramNameAreInstances) {
  ChildProcess instance = start_instance();
  ChildProcess mention = start_mention();
  ChildProcess named = start_named();
  ASSERT_GT(instance.pid(), 0);
  ASSERT_GT(mention.pid(), 0);
  ASSERT_GT(named.pid(), 0);
  OsReclaimSystem system;
  PortReclaimer reclaimer(system, {name_});
  // Each of the other two has one of the signs, the command line or the process name; an instance
  // needs both.
  EXPECT_EQ(reclaimer.find_instance_pids(), std::vector<int>{instance.pid()});
}

TEST_F(InstanceTest, RealProgramNamesIgnoreAMereMention) {
  std::filesystem::create_directory(dir_ + "/x-quartzLens");
  std::filesystem::create_symlink(sleep_path(), dir_ + "/x-quartzLens/sleep");
  ChildProcess mention = spawn(dir_ + "/x-quartzLens/sleep", {dir_ + "/x-quartzLens/sleep", seconds_});
  ASSERT_GT(mention.pid(), 0);
  OsReclaimSystem system;
  // Only this pid is looked for, because real instances may be running on the machine.
  EXPECT_FALSE(contains(PortReclaimer(system, kProgramNames).find_instance_pids(), mention.pid()));
}

// The real machine, except that the port never becomes free.
class OccupiedPortSystem : public OsReclaimSystem {
 public:
  // All else is inherited, so signals and searches stay real while each check finds the port
  // taken, driving the reclaimer through to its last step.
  bool can_bind(IpFamily, uint16_t) override { return false; }
};

// Sets this process's name for the test's duration.
class ScopedProcessName {
 public:
  explicit ScopedProcessName(const std::string& name) {
    ::prctl(PR_GET_NAME, old_, 0, 0, 0);
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  }
  ~ScopedProcessName() { ::prctl(PR_SET_NAME, old_, 0, 0, 0); }

 private:
  // PR_GET_NAME fills at most 16 bytes, terminator included.
  char old_[17] = {};
};

TEST_F(InstanceTest, PortThatStaysTakenRunsEveryStepAndSparesThisProcess) {
  ChildProcess instance = start_instance();
  ChildProcess mention = start_mention();
  ChildProcess named = start_named();
  ASSERT_GT(named.pid(), 0);
  // Gives the test process the name being searched for, so a reclaimer that did not leave out its
  // own pid would end the test run.
  ScopedProcessName same_name_as_instances(name_);
  OccupiedPortSystem system;
  EXPECT_FALSE(PortReclaimer(system, {name_}).ensure_port_free(free_loopback_port()));
  EXPECT_EQ(instance.wait_for_end(), SIGTERM);
  // The named child lacks the name in its command line, so the instance search passes it over and
  // the search by process name ends it with SIGKILL.
  EXPECT_EQ(named.wait_for_end(), SIGKILL);
  EXPECT_TRUE(mention.running());
}

TEST(EnsurePortFree, PrivilegedPortCannotBeFreed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may bind privileged ports";
  // 1024 is the usual Linux limit and stays in place if the file cannot be opened.
  int first_free = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
  // Goes down from the highest privileged port, 1023 by default, to the first that cannot be
  // bound, and tries to free only that one.
  for (int port = first_free - 1; port > 0; --port) {
    if (check_port_available(port)) continue;
    EXPECT_FALSE(ensure_port_free_isolated(static_cast<uint16_t>(port))) << port;
    return;
  }
  GTEST_SKIP() << "every port below " << first_free << " can be bound here";
}

}  // namespace
}  // namespace ql
