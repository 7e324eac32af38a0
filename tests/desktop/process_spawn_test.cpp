// Starting programs: exec failures are spawn failures, only the standard
// streams are inherited, signal settings are reset; helper programs' output.
#include "desktop/process_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "desktop/base/os_error.h"

namespace marrowind {
namespace {

TEST(ProcessSpawn, AnExecFailureIsTheSpawnsError) {
  SpawnRequest missing;
  missing.program = "/nonexistent/quorvane-engine";
  missing.argv = {missing.program};
  EXPECT_EQ(spawn_process(missing).error, ENOENT);
  SpawnRequest not_a_program;
  not_a_program.program = "/etc";
  not_a_program.argv = {"/etc"};
  EXPECT_EQ(spawn_process(not_a_program).error, EACCES);
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(run_program({"no-such-helper-program"}), std::nullopt);
}

TEST(ProcessSpawn, TheChildInheritsOnlyItsStandardStreams) {
  const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec flag
  ASSERT_GE(leaked, 3);
  const auto listing = run_program({"ls", "/proc/self/fd"});
  close(leaked);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->exit_status, 0);
  // 0, 1, 2 and the folder ls itself opened to list them.
  EXPECT_EQ(listing->out, "0\n1\n2\n3\n");
}

TEST(ProcessSpawn, TheChildStartsWithDefaultSignals) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  const auto status = run_program({"grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"});
  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(status);
  // Masks in hex, bit n-1 for signal n.
  const auto mask = [&](const std::string& name) {
    const auto at = status->out.find(name + ":\t");
    return std::stoull(status->out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  for (int signo : {SIGTERM, SIGPIPE}) {
    EXPECT_EQ(mask("SigBlk") & (1ull << (signo - 1)), 0u) << signo;
    EXPECT_EQ(mask("SigIgn") & (1ull << (signo - 1)), 0u) << signo;
  }
}

TEST(ProcessSpawn, HelperOutputAndExitStatusAreCaptured) {
  const auto out = run_program({"sh", "-c", "printf 'a\\nb'; exit 3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "a\nb");
  EXPECT_EQ(out->exit_status, 3);
}

}  // namespace
}  // namespace marrowind
