#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/process.h"

namespace ql {
namespace {

TEST(RunCommand, CapturesStandardOutputAndExitStatus) {
  std::optional<CommandOutput> output = run_command({"sh", "-c", "echo one; echo two >&2; exit 3"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "one\n");
  EXPECT_EQ(output->exit_status, 3);
}

TEST(RunCommand, ArgumentsReachTheCommandUnchanged) {
  // printf reuses its format for each remaining argument, so the bars mark where each one ends.
  std::optional<CommandOutput> output = run_command({"printf", "%s|", "a b", "$HOME", ";x"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "a b|$HOME|;x|");
}

// The process ignores SIGPIPE; the commands it runs (lsof, pgrep) get the
// default back, as they would from a shell: the kernel's mask of ignored
// signals (SigIgn, in hexadecimal) lacks SIGPIPE's bit.
TEST(RunCommand, TheCommandGetsTheDefaultActionOfABrokenPipe) {
  ignore_broken_pipes();
  std::optional<CommandOutput> output =
      run_command({"awk", "$1 == \"SigIgn:\" {print $2}", "/proc/self/status"});
  ASSERT_TRUE(output.has_value());
  unsigned long long ignored = std::stoull(output->standard_output, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output->standard_output;
}

TEST(RunCommand, MissingCommandCannotStart) {
  EXPECT_FALSE(run_command({"ql-no-such-command-xyz"}).has_value());
  EXPECT_FALSE(run_command({}).has_value());
}

}  // namespace
}  // namespace ql
