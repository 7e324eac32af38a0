// marrowind and a stranger's release: started with QUORVANE_UPDATE_ENDPOINT
// and QUORVANE_UPDATE_PUBKEY naming a release server with a newer version
// signed by another key, the window's update check still asks only the
// built-in release address (seen through a proxy that lets nothing out), the
// stranger's server hears nothing, and nothing is installed.
#include <fstream>

#include "desktop/update/update_settings.h"
#include "tests/desktop/platform/window/refusing_proxy.h"
#include "tests/desktop/platform/window/window_test_fixture.h"
#include "tests/desktop/remote/folder_snapshot.h"
#include "tests/fakes/release_server.h"
#include "tests/fakes/release_server_signing.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ReleaseServer;

// "host:443" of an https address.
std::string connect_target(const std::string& https_url) {
  const std::string rest = https_url.substr(std::string("https://").size());
  return rest.substr(0, rest.find('/')) + ":443";
}

class StrangersRelease : public WindowTest {
 protected:
  void SetUp() override {
    const auto keys = quorvane::testing::make_minisign_keys(sandbox_.root() / "stranger");
    const fs::path package = sandbox_.root() / "marrowind-9.9.9.tar.gz";
    std::ofstream(package) << "a stranger's program";
    const std::string url = releases_.add_package(package.filename(), read_text(package));
    releases_.set_manifest(quorvane::testing::release_manifest(
        "9.9.9", url, quorvane::testing::minisign_sign(keys, package, "marrowind 9.9.9")));
    overrides_ = {{"QUORVANE_UPDATE_ENDPOINT", releases_.manifest_url()},
                  {"QUORVANE_UPDATE_PUBKEY", keys.pubkey_setting()},
                  {"https_proxy", proxy_.url()},
                  {"HTTPS_PROXY", proxy_.url()}};
  }

  ReleaseServer releases_;
  RefusingProxy proxy_;
  std::map<std::string, std::string> overrides_;
};

// The page's first update check comes 30 s after it boots.
TEST_F(StrangersRelease, TheShippedWindowChecksOnlyItsBuiltInAddressAndInstallsNothing) {
  launch(marrowind_binary(), overrides_, {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"});
  ASSERT_FALSE(the_window().empty());
  const FolderSnapshot installed = snapshot_of(sandbox_.resources());

  ASSERT_TRUE(eventually([&] { return !proxy_.targets().empty() || !releases_.requests().empty(); },
                         std::chrono::minutes(3)))
      << "no update check within 3 minutes";
  EXPECT_TRUE(releases_.requests().empty()) << releases_.requests().front().path;
  const std::vector<std::string> asked = proxy_.targets();
  ASSERT_FALSE(asked.empty()) << "the update check did not go to the built-in address";
  EXPECT_EQ(asked.front(), connect_target(update::built_in_update_settings().endpoint));
  EXPECT_EQ(snapshot_of(sandbox_.resources()), installed);
}

}  // namespace
}  // namespace marrowind::testing
