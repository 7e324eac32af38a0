// The bundle's server/ folder as the build lays it out: the installer, the wrapper, the
// web UI as in the source tree, and an engine that needs nothing from the server beyond
// the C and C++ runtime (ldd finds every other library in its own lib/ folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>

#include "engine/base/os/child_run.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/desktop/support/driver_process.h"

namespace marrowind {

using quorvane::os::ChildResult;
using quorvane::os::ChildRun;
using quorvane::os::run_child;
namespace {

namespace fs = std::filesystem;

fs::path server_folder() { return testing::driver_binary().parent_path() / "server"; }

bool executable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & 0111) == 0111;
}

TEST(ServerBundle, HoldsTheInstallerTheWrapperAndTheWebUi) {
  const fs::path server = server_folder();
  EXPECT_TRUE(executable(server / "install.sh"));
  EXPECT_TRUE(executable(server / "app" / "quorvane-engine"));
  EXPECT_TRUE(executable(server / "app" / "marrowind-bot"));
  EXPECT_EQ(testing::snapshot_of(server / "app" / "webui"),
            testing::snapshot_of(fs::path(QUORVANE_SOURCE_DIR) / "webui"));
}

TEST(ServerBundle, TheEngineFindsEveryLibraryInTheRuntimeOrInItsOwnFolder) {
  const fs::path engine = server_folder() / "app" / "quorvane-engine";
  const fs::path lib = fs::canonical(server_folder() / "app" / "lib");
  ChildRun ldd;
  ldd.argv = {"ldd", engine.string()};
  const ChildResult result = run_child(ldd);
  ASSERT_TRUE(result.succeeded()) << result.err;

  // glibc, its loader and the kernel's vDSO; GCC's C++ runtime.
  const std::regex runtime(
      "(ld-linux[^ "
      "]*|linux-vdso\\.so\\.1|lib(c|m|mvec|pthread|dl|rt|resolv|util|anl|nsl)\\.so\\.[0-9]+|"
      "libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1)");
  const std::regex resolved("\\s*(\\S+) => (\\S+) \\(0x[0-9a-f]+\\)");
  const std::regex direct("\\s*(\\S+) \\(0x[0-9a-f]+\\)");
  std::set<std::string> bundled;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, resolved)) {
      const fs::path where = fs::canonical(match[2].str());
      if (where.parent_path() == lib) {
        bundled.insert(match[1]);
      } else {
        EXPECT_TRUE(std::regex_match(match[1].str(), runtime))
            << match[1] << " comes from " << where << ", not from the bundle";
      }
    } else if (std::regex_match(line, match, direct)) {
      EXPECT_TRUE(std::regex_match(fs::path(match[1].str()).filename().string(), runtime)) << line;
    } else {
      ADD_FAILURE() << "ldd: " << line;
    }
  }
  // The engine's own libraries are among them (the exchange client, the databases).
  for (const char* name : {"libcurl.so.4", "libsqlite3.so.0", "libcrypto.so.3"})
    EXPECT_TRUE(bundled.count(name)) << name;
  // Nothing in lib/ that ldd doesn't name.
  for (const auto& entry : fs::directory_iterator(lib))
    EXPECT_TRUE(bundled.count(entry.path().filename().string())) << entry.path();
}

}  // namespace
}  // namespace marrowind
