#include "desktop/update/update_settings.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <sstream>

#include "desktop/update/updater.h"

namespace marrowind::update {
namespace {

TEST(UpdateSettings, BuiltInValuesAreUsable) {
  const UpdateSettings built_in = built_in_update_settings();
  EXPECT_EQ(built_in.version, "0.1.11");
  EXPECT_EQ(app_version(), "0.1.11");
  EXPECT_EQ(built_in.endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(built_in.endpoint.size(), 85u);
  const std::string ending = "/releases/latest/download/latest.json";
  EXPECT_EQ(built_in.endpoint.substr(built_in.endpoint.size() - ending.size()), ending);
  EXPECT_EQ(built_in.pubkey.size(), 152u);
  EXPECT_NO_THROW(Updater::build(built_in));
}

TEST(UpdateSettings, TheEnvironmentReplacesEndpointAndKeyWithAWarning) {
  std::ostringstream log;
  auto logger = std::make_shared<spdlog::logger>(
      "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  ::unsetenv("QUORVANE_UPDATE_ENDPOINT");
  ::setenv("QUORVANE_UPDATE_PUBKEY", "", 1);  // empty counts as not set
  EXPECT_EQ(update_settings().endpoint, built_in_update_settings().endpoint);
  EXPECT_EQ(update_settings().pubkey, built_in_update_settings().pubkey);
  EXPECT_EQ(log.str(), "");

  ::setenv("QUORVANE_UPDATE_ENDPOINT", "http://127.0.0.1:9/releases/latest/download/latest.json",
           1);
  ::setenv("QUORVANE_UPDATE_PUBKEY", "dGVzdA==", 1);
  const UpdateSettings settings = update_settings();
  EXPECT_EQ(settings.endpoint, "http://127.0.0.1:9/releases/latest/download/latest.json");
  EXPECT_EQ(settings.pubkey, "dGVzdA==");
  EXPECT_EQ(settings.version, "0.1.11");
  logger->flush();
  EXPECT_NE(log.str().find("QUORVANE_UPDATE_ENDPOINT is set: updates are looked for at "
                           "http://127.0.0.1:9/releases/latest/download/latest.json"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("QUORVANE_UPDATE_PUBKEY is set"), std::string::npos);
  EXPECT_EQ(log.str().find("dGVzdA=="), std::string::npos);

  ::unsetenv("QUORVANE_UPDATE_ENDPOINT");
  ::unsetenv("QUORVANE_UPDATE_PUBKEY");
  spdlog::set_default_logger(previous);
}

}  // namespace
}  // namespace marrowind::update
