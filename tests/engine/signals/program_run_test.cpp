// Running an outside program from an argument vector: no shell reads the
// arguments, a program that outlives its limit is killed, output is capped.
#include "engine/signals/program_run.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ProgramRun, ArgumentsReachTheProgramUnread) {
  const std::string tricky = "$(echo no); `id` | cat > /tmp/x && echo \"*\"";
  const ProgramRun run = run_program("printf", {"%s", tricky}, 10);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, tricky);
}

TEST(ProgramRun, ExitCodeAndEmptyInput) {
  const ProgramRun cat = run_program("cat", {}, 10);  // standard input is /dev/null
  EXPECT_EQ(cat.exit_code, 0);
  EXPECT_EQ(cat.out, "");
  const ProgramRun failing = run_program("sh", {"-c", "exit 22"}, 10);
  EXPECT_EQ(failing.exit_code, 22);
}

TEST(ProgramRun, KilledAtItsLimit) {
  const ProgramRun run = run_program("sleep", {"60"}, 0.2);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.killed);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_NE(run.error.find("time limit"), std::string::npos) << run.error;
}

TEST(ProgramRun, OutputIsCapped) {
  const ProgramRun run = run_program("head", {"-c", "1000000", "/dev/zero"}, 10, 4096);
  EXPECT_TRUE(run.killed);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.error.find("exceeded 4096 bytes"), std::string::npos) << run.error;
}

TEST(ProgramRun, AMissingProgramIsReported) {
  const ProgramRun run = run_program("quorvane-no-such-program", {}, 1);
  EXPECT_FALSE(run.started);
  EXPECT_NE(run.error.find("cannot start quorvane-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
