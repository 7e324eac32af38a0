/*
 * Checks the update settings built into the program and the environment overrides used by test
 * programs. The built-in values must build a usable updater. update_settings_with_overrides takes
 * QUORVANE_UPDATE_ENDPOINT and QUORVANE_UPDATE_PUBKEY only when they are set and non-empty, and
 * warns on stderr for each one without printing the key.
 */
#include "desktop/update/update_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop/app/update_overrides.h"
#include "desktop/update/updater.h"

namespace marrowind::update {
namespace {

TEST(UpdateSettings, BuiltInValuesAreUsable) {
  const UpdateSettings built_in = built_in_update_settings();
  EXPECT_EQ(built_in.version, "0.1.11");
  EXPECT_EQ(app_version(), "0.1.11");
  EXPECT_EQ(built_in.endpoint.rfind("https://", 0), 0u);
  // The endpoint and key lengths are pinned, so any change to a built-in value shows up here.
  EXPECT_EQ(built_in.endpoint.size(), 85u);
  const std::string ending = "/releases/latest/download/latest.json";
  EXPECT_EQ(built_in.endpoint.substr(built_in.endpoint.size() - ending.size()), ending);
  EXPECT_EQ(built_in.pubkey.size(), 152u);
  // build throws on settings it can't use, so this shows the built-in values pass its checks.
  EXPECT_NO_THROW(Updater::build(built_in));
}

// The test programs' settings: the environment replaces address and key, with a warning
// that never shows the key.
TEST(UpdateSettings, TestProgramsTakeEndpointAndKeyFromTheEnvironmentWithAWarning) {
  ::unsetenv("QUORVANE_UPDATE_ENDPOINT");
  ::setenv("QUORVANE_UPDATE_PUBKEY", "", 1);  // empty counts as not set
  ::testing::internal::CaptureStderr();
  // With neither variable in effect, nothing is written to stderr and both values stay the
  // built-in ones.
  const UpdateSettings unchanged = update_settings_with_overrides();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(unchanged.endpoint, built_in_update_settings().endpoint);
  EXPECT_EQ(unchanged.pubkey, built_in_update_settings().pubkey);

  ::setenv("QUORVANE_UPDATE_ENDPOINT", "http://127.0.0.1:9/releases/latest/download/latest.json",
           1);
  ::setenv("QUORVANE_UPDATE_PUBKEY", "dGVzdA==", 1);
  ::testing::internal::CaptureStderr();
  const UpdateSettings settings = update_settings_with_overrides();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings.endpoint, "http://127.0.0.1:9/releases/latest/download/latest.json");
  EXPECT_EQ(settings.pubkey, "dGVzdA==");
  // Only the address and key are replaced; the version still comes from the build.
  EXPECT_EQ(settings.version, "0.1.11");
  EXPECT_NE(log.find("[WARNING] QUORVANE_UPDATE_ENDPOINT is set: updates are looked for at "
                     "http://127.0.0.1:9/releases/latest/download/latest.json, not at the "
                     "built-in address"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARNING] QUORVANE_UPDATE_PUBKEY is set: updates are checked against that "
                     "key, not the built-in one"),
            std::string::npos)
      << log;
  // The key's text must appear nowhere in the warnings.
  EXPECT_EQ(log.find("dGVzdA=="), std::string::npos);

  ::unsetenv("QUORVANE_UPDATE_ENDPOINT");
  ::unsetenv("QUORVANE_UPDATE_PUBKEY");
}

}  // namespace
}  // namespace marrowind::update
