// The built engine's last push: a slow push service never holds back the
// final state file, which is written (running false, the "stop" record) before
// the "stop" push leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "engine/model/json.h"
#include "tests/fakes/fake_pushover.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownPush, TheFinalStateIsWrittenBeforeTheStopPushLeaves) {
  TempDir dir;
  FakePushover pushover;
  ControlledEngine engine(dir.path());
  ASSERT_NO_FATAL_FAILURE(engine.start({.start_paused = false,
                                        .extra_args = {"--interval", "60"},
                                        .env = {{"QUORVANE_PUSHOVER_URL", pushover.messages_url()},
                                                {"VELTRIX_PUSHOVER_TOKEN", "app-token"},
                                                {"VELTRIX_PUSHOVER_USER", "user-key"}}}));
  const ControlReply patched = engine.call("PATCH", "/config", R"({"pushover_events":["stop"]})");
  ASSERT_EQ(patched.status, 200) << patched.text;

  pushover.set_reply(FakePushoverReply::stall());  // held until released
  engine.process().signal(SIGTERM);
  ASSERT_TRUE(pushover.wait_for_requests(1, 30s)) << engine.log();

  // The push is held: the state file must already be final.
  const ReadJson state = engine.state_file();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["running"], false);
  ASSERT_FALSE(state["recent_events"].empty());
  EXPECT_EQ(state["recent_events"].back()["kind"], "stop");
  EXPECT_EQ(pushover.requests().front().field("title").value_or(""), "Veltrix \xC2\xB7 STOP");

  pushover.release_stalls();
  const auto status = engine.process().wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace quorvane::testing
