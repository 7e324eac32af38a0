// Starting programs: exec failures are spawn failures, only the standard
// streams are inherited, signal settings are reset; helper programs' output.
#include "engine/base/os/child_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "engine/base/os/child_run.h"

namespace quorvane::os {
namespace {

// A helper found on PATH, its output captured and its error on the null device.
ChildResult run_helper(std::vector<std::string> argv) {
  ChildRun run;
  run.argv = std::move(argv);
  run.err = ChildStream::null_device();
  return run_child(run);
}

TEST(ChildSpawn, AnExecFailureIsTheSpawnsError) {
  ChildSpec missing;
  missing.argv = {"/nonexistent/quorvane-engine"};
  missing.search_path = false;
  EXPECT_EQ(spawn_child(missing).error, ENOENT);
  ChildSpec not_a_program;
  not_a_program.argv = {"/etc"};
  not_a_program.search_path = false;
  EXPECT_EQ(spawn_child(not_a_program).error, EACCES);
  EXPECT_FALSE(run_helper({"no-such-helper-program"}).started());
}

TEST(ChildSpawn, TheChildInheritsOnlyItsStandardStreams) {
  const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec flag
  ASSERT_GE(leaked, 3);
  const auto listing = run_helper({"ls", "/proc/self/fd"});
  close(leaked);
  ASSERT_TRUE(listing.started());
  EXPECT_EQ(listing.exit_status, 0);
  // 0, 1, 2 and the folder ls itself opened to list them.
  EXPECT_EQ(listing.out, "0\n1\n2\n3\n");
}

TEST(ChildSpawn, TheChildStartsWithDefaultSignals) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  const auto status = run_helper({"grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"});
  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(status.started());
  // Masks in hex, bit n-1 for signal n.
  const auto mask = [&](const std::string& name) {
    const auto at = status.out.find(name + ":\t");
    return std::stoull(status.out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  for (int signo : {SIGTERM, SIGPIPE}) {
    EXPECT_EQ(mask("SigBlk") & (1ull << (signo - 1)), 0u) << signo;
    EXPECT_EQ(mask("SigIgn") & (1ull << (signo - 1)), 0u) << signo;
  }
}

TEST(ChildSpawn, HelperOutputAndExitStatusAreCaptured) {
  const auto out = run_helper({"sh", "-c", "printf 'a\\nb'; exit 3"});
  ASSERT_TRUE(out.started());
  EXPECT_EQ(out.out, "a\nb");
  EXPECT_EQ(out.exit_status, 3);
}

}  // namespace
}  // namespace quorvane::os
