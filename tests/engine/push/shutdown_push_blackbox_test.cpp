// The built engine's last push: a slow push service never holds back the
// final state file, which is written (running false, the "stop" record) before
// the "stop" push leaves.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/fakes/fake_pushover.h"
#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(ShutdownPush, TheFinalStateIsWrittenBeforeTheStopPushLeaves) {
  TempDir dir;
  FakePushover pushover;
  auto env = offline_env(dir.path());
  env["QUORVANE_PUSHOVER_URL"] = pushover.messages_url();
  env["VELTRIX_PUSHOVER_TOKEN"] = "app-token";
  env["VELTRIX_PUSHOVER_USER"] = "user-key";
  env["VELTRIX_API_TOKEN"] = "shutdown-push-token";
  const fs::path state_path = dir / "veltrix_paper_state.json";
  EngineProcess engine(
      {"--platform", "kalshi", "--sports-mode", "--dry-run", "--data-dir", dir.path().string(),
       "--state", state_path.string(), "--db", (dir / "veltrix_paper_signals.db").string(),
       "--kalshi-host", "http://127.0.0.1:1/trade-api/v2", "--api-host", "127.0.0.1", "--api-port",
       "0", "--interval", "60"},
      env);

  int port = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const Json runtime = Json::parse(read_file(dir / "runtime_paper.json"), nullptr, false);
        if (runtime.is_object()) port = runtime.value("port", 0);
        return port > 0;
      },
      30s))
      << engine.err();
  httplib::Client client("127.0.0.1", port);
  const auto patched = client.Patch("/config", {{"Authorization", "Bearer shutdown-push-token"}},
                                    R"({"pushover_events":["stop"]})", "application/json");
  ASSERT_TRUE(patched);
  ASSERT_EQ(patched->status, 200) << patched->body;

  pushover.set_reply(FakePushoverReply::stall());  // held until released
  engine.signal(SIGTERM);
  ASSERT_TRUE(pushover.wait_for_requests(1, 30s)) << engine.err();

  // The push is held: the state file must already be final.
  const Json state = Json::parse(read_file(state_path), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["running"], false);
  ASSERT_FALSE(state["recent_events"].empty());
  EXPECT_EQ(state["recent_events"].back()["kind"], "stop");
  EXPECT_EQ(pushover.requests().front().field("title").value_or(""), "Veltrix \xC2\xB7 STOP");

  pushover.release_stalls();
  const auto status = engine.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace quorvane::testing
