/*
 * Runs real commands through run_command and checks captured output, exit status and the empty
 * result when nothing can start.
 */
#include <gtest/gtest.h>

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

TEST(RunCommand, MissingCommandCannotStart) {
  EXPECT_FALSE(run_command({"ql-no-such-command-xyz"}).has_value());
  EXPECT_FALSE(run_command({}).has_value());
}

}  // namespace
}  // namespace ql
