// Running a child to its end: both captured streams read at once, streams into the
// caller's files, and the ways a run is cut short.
#include "engine/base/os/child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/temp_dir.h"

namespace quorvane::os {
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;

TEST(ChildRun, BothCapturedStreamsAreReadAtOnce) {
  // Far more than a pipe holds on each stream, error first: read one after the other,
  // the child would wait for ever on its full error pipe.
  ChildRun run;
  run.argv = {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero"};
  const ChildResult result = run_child(run);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.err.size(), 300000u);
  EXPECT_EQ(result.out.size(), 200000u);
}

TEST(ChildRun, StreamsGoToTheCallersFilesAndInputComesFromOne) {
  TempDir dir;
  const std::string input = (dir / "in").string(), output = (dir / "out").string();
  quorvane::testing::write_file(input, "from the file\n");
  const UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ChildRun run;
  run.argv = {"sh", "-c", "cat; echo to the error >&2"};
  run.in = ChildStream::file(in.get());
  run.out = ChildStream::file(out.get());
  const ChildResult result = run_child(run);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(read_file(output), "from the file\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "to the error\n");
}

TEST(ChildRun, ARunCutShortKillsTheChild) {
  const struct {
    const char* what;
    const char* script;
    std::optional<std::chrono::milliseconds> limit;
    bool stop;
    std::size_t max_output;
    ChildResult::Cut cut;
  } cases[] = {
      {"the limit passes", "sleep 60", std::chrono::milliseconds(200), false, 1u << 20,
       ChildResult::Cut::kLimit},
      {"the limit passes after the output closed", "exec >&- 2>&-; sleep 60",
       std::chrono::milliseconds(200), false, 1u << 20, ChildResult::Cut::kLimit},
      {"a stop is asked", "sleep 60", std::nullopt, true, 1u << 20, ChildResult::Cut::kStop},
      {"the output grows too large", "head -c 1000000 /dev/zero; sleep 60", std::nullopt, false,
       4096, ChildResult::Cut::kOutputCap},
  };
  for (const auto& c : cases) {
    ChildRun run;
    run.argv = {"sh", "-c", c.script};
    run.limit = c.limit;
    if (c.stop) run.stop = [] { return true; };
    run.max_output = c.max_output;
    const ChildResult result = run_child(run);
    EXPECT_TRUE(result.started()) << c.what;
    EXPECT_EQ(result.cut, c.cut) << c.what;
    EXPECT_FALSE(result.exited) << c.what;
    EXPECT_EQ(result.signal, SIGKILL) << c.what;
    EXPECT_FALSE(result.succeeded()) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::os
