// Which processes count as strays of a data directory: by their exact
// arguments, not by a substring of their command line.
#include "desktop/supervisor/stray_engines.h"

#include <gtest/gtest.h>

namespace marrowind {
namespace {

const std::string kDir = "/home/ada/Library/Application Support/Quorvane";

// Puts the program path in front as argv[0]. The default is a full path whose last part is the
// engine's name.
std::vector<std::string> engine(std::vector<std::string> args,
                                std::string program =
                                    "/Applications/Marrowind/binaries/"
                                    "quorvane-engine") {
  args.insert(args.begin(), program);
  return args;
}

// With no mode, --state is ignored, so "no --state" and "another state file" still match. A mode
// needs its own state file, given by name or as a full path inside the directory. Trailing slashes
// and --opt=value forms are accepted, and the last --data-dir wins. A directory only matches
// exactly, never as a prefix or parent. argv[0] must be the engine by name, so wrappers are
// rejected, as are a directory under another option, a trailing --data-dir without a value, and an
// empty argv.
TEST(StrayEngines, MatchesTheProgramTheDataDirectoryAndTheStateFileExactly) {
  const StrayQuery sim{kDir, EngineMode::kSimulation};
  const StrayQuery live{kDir, EngineMode::kLive};
  const StrayQuery both{kDir, std::nullopt};
  const std::string paper = "veltrix_paper_state.json";
  const struct {
    const char* what;
    std::vector<std::string> argv;
    bool sim, live, both;
  } cases[] = {
      {"our simulation engine", engine({"--data-dir", kDir, "--state", paper}), true, false, true},
      {"our live engine", engine({"--data-dir", kDir, "--state", "veltrix_state.json"}), false,
       true, true},
      {"trailing slashes", engine({"--data-dir", kDir + "//", "--state", paper}), true, false,
       true},
      {"--data-dir=", engine({"--data-dir=" + kDir, "--state=" + paper}), true, false, true},
      {"state as a full path", engine({"--data-dir", kDir, "--state", kDir + "/" + paper}), true,
       false, true},
      {"bare program name", engine({"--data-dir", kDir, "--state", paper}, "quorvane-engine"), true,
       false, true},
      {"no --state", engine({"--data-dir", kDir}), false, false, true},
      {"the last --data-dir counts",
       engine({"--data-dir", "/elsewhere", "--data-dir", kDir, "--state", paper}), true, false,
       true},
      {"a directory that extends ours", engine({"--data-dir", kDir + "-old", "--state", paper}),
       false, false, false},
      {"a parent of ours", engine({"--data-dir", "/home/ada/Library", "--state", paper}), false,
       false, false},
      {"another state file", engine({"--data-dir", kDir, "--state", "my_paper_state.json"}), false,
       false, true},
      {"a wrapper naming both texts",
       engine({"quorvane-engine", "--data-dir", kDir, "--state", paper}, "/usr/bin/nice"), false,
       false, false},
      {"a program whose name only contains it",
       engine({"--data-dir", kDir, "--state", paper}, "/opt/run-quorvane-engine"), false, false,
       false},
      {"the directory as another option's value", engine({"--db", kDir, "--state", paper}), false,
       false, false},
      {"--data-dir without a value", engine({"--state", paper, "--data-dir"}), false, false, false},
      {"nothing at all", {}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_our_engine(c.argv, sim), c.sim) << c.what;
    EXPECT_EQ(is_our_engine(c.argv, live), c.live) << c.what;
    EXPECT_EQ(is_our_engine(c.argv, both), c.both) << c.what;
  }
}

// Kept: leading spaces, a leading "+", and a trailing "\r". Dropped: lines without the engine's
// name, non-numbers, 4294967296, 0, negatives and empty lines. Since the name may appear anywhere
// on the line, the vim line's pid 77 is kept. The exact argv check is the test above.
TEST(StrayEngines, ReadsCandidatePidsFromTheProcessList) {
  const std::string listing =
      "    1 /sbin/init\n"
      "  812 /x/binaries/quorvane-engine --data-dir /d\n"
      "+913 /x/quorvane-engine --data-dir /d\r\n"
      "abc /x/quorvane-engine\n"
      "4294967296 /x/quorvane-engine\n"
      "0 /x/quorvane-engine\n"
      "-5 /x/quorvane-engine\n"
      " 77 vim notes-about-quorvane-engine.txt\n"
      "\n"
      "  99 /usr/bin/sleep 100";
  EXPECT_EQ(engine_candidates(listing), (std::vector<pid_t>{812, 913, 77}));
}

TEST(StrayEngines, ReadsTheArgumentsOfALiveProcess) {
  // Reads this test program's own arguments, so argv[0] must name the test binary.
  const auto argv = process_arguments(getpid());
  ASSERT_TRUE(argv);
  EXPECT_NE(argv->front().find("stray_engines_test"), std::string::npos);
  // A pid expected not to exist gives nullopt rather than an empty list.
  EXPECT_EQ(process_arguments(0x3fffffff), std::nullopt);
}

}  // namespace
}  // namespace marrowind
