// Push notifications from the built engine to the Pushover fake: the test
// message with and without keys, a manual close arriving as one form POST,
// and the control interface answering while a push stalls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/clock.h"
#include "tests/fakes/fake_pushover.h"
#include "tests/support/controlled_engine.h"
#include "tests/support/eventually.h"
#include "tests/support/seeded_signal.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using Json = nlohmann::ordered_json;

// These fake credentials are the ones expect_keys tells the fake to require. The last test also
// checks that neither appears in the log.
constexpr const char* kAppToken = "app-token-for-push-tests-0001";
constexpr const char* kUserKey = "user-key-for-push-tests-0001";
// The form fields in the order the engine must send them. field_names() is compared to this whole
// list, so order matters.
const std::vector<std::string> kFormFields = {"token",   "user",     "title",
                                              "message", "priority", "sound"};

class PushRoutes : public ::testing::Test {
 protected:
  void TearDown() override {
    // Releases any stalled push before the log is printed and the fixture is torn down.
    pushover_.release_stalls();
    if (HasFailure()) std::cerr << "--- engine log ---\n" << engine_.log() << "\n";
  }

  void start_with_keys() {
    // The keys go in through the VELTRIX_ variables, while QUORVANE_PUSHOVER_URL points the engine
    // at the fake.
    pushover_.expect_keys(kAppToken, kUserKey);
    engine_.start({.env = {{"VELTRIX_PUSHOVER_TOKEN", kAppToken},
                           {"VELTRIX_PUSHOVER_USER", kUserKey},
                           {"QUORVANE_PUSHOVER_URL", pushover_.messages_url()}}});
  }

  FakePushover pushover_;
  TempDir dir_;
  ControlledEngine engine_{dir_.path()};
};

TEST_F(PushRoutes, WithoutKeysTheTestSaysWhatToSetAndSendsNothing) {
  // Only the URL is set, so the engine has no keys and reports that it is not configured.
  engine_.start({.env = {{"QUORVANE_PUSHOVER_URL", pushover_.messages_url()}}});
  const ControlReply reply = engine_.post("/push/test");
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body, (Json{{"sent", false},
                              {"reason", "not_configured"},
                              {"hint",
                               "Set VELTRIX_PUSHOVER_TOKEN and VELTRIX_PUSHOVER_USER in the bot's "
                               "environment, then restart."}}));
  EXPECT_EQ(engine_.get("/config").body["pushover_configured"], false);
  // Nothing reached the fake.
  EXPECT_EQ(pushover_.request_count(), 0);
}

TEST_F(PushRoutes, TheTestMessageAndAManualCloseEachArriveAsOneFormPost) {
  // A paper position to close by hand.
  const double opened = now_seconds() - 300;
  // The signal row and the state file are written before start, so the engine loads this paper
  // position when it starts.
  const std::string ticker = "KXNHLGAME-26MAR01AAAZZZ-AAA";
  const long long signal =
      seed_open_signal(engine_.db_path(), ticker, "AAA at ZZZ Winner?", true, 0.40, opened);
  const Json state = {{"balance", 80.0},
                      {"open_positions", Json::array({{{"market_id", ticker},
                                                       {"question", "AAA at ZZZ Winner?"},
                                                       {"token_id", ticker + "|YES"},
                                                       {"side", "YES"},
                                                       {"entry_price", 0.40},
                                                       {"fair_price", 0.50},
                                                       {"shares", 10.0},
                                                       {"cost", 4.0},
                                                       {"entry_time", opened},
                                                       {"source", "market_fav_hockey"},
                                                       {"signal_id", signal}}})}};
  write_file(engine_.state_path(), state.dump());
  start_with_keys();
  EXPECT_EQ(engine_.get("/config").body["pushover_configured"], true);

  const ControlReply test = engine_.post("/push/test");
  ASSERT_EQ(test.status, 200) << test.text;
  EXPECT_EQ(test.body, (Json{{"sent", true}}));
  // The test message is exactly one request.
  ASSERT_EQ(pushover_.request_count(), 1);
  const FakePushoverRequest message = pushover_.requests()[0];
  EXPECT_EQ(message.path, "/1/messages.json");
  EXPECT_EQ(message.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(message.field_names(), kFormFields);
  EXPECT_EQ(message.field("title"), "Veltrix \xC2\xB7 TEST");
  EXPECT_NE(message.field("message").value_or("").find("Test push from Veltrix at "),
            std::string::npos);
  EXPECT_EQ(message.field("priority"), "0");
  EXPECT_EQ(message.field("sound"), "pushover");
  // The engine logs the success, but not the keys.
  EXPECT_NE(engine_.log().find("[API] /push/test sent successfully"), std::string::npos);

  // With realistic fills off the paper close at the entry price makes $0.00.
  ASSERT_EQ(engine_.call("PATCH", "/config", R"({"paper_realistic_fills": false})").status, 200);
  // Cleared so that only the requests the close causes are counted.
  pushover_.clear_requests();
  ASSERT_EQ(engine_.post("/positions/" + ticker + "/close").status, 200);
  // The close pushes before it answers; nothing else of it is pushed.
  const std::vector<FakePushoverRequest> pushed = pushover_.requests();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].field_names(), kFormFields);
  EXPECT_EQ(pushed[0].field("title"), "Veltrix \xC2\xB7 MANUAL_CLOSE $+0.00");
  EXPECT_EQ(pushed[0].field("sound"), "pushover");
  EXPECT_NE(pushed[0].field("message").value_or("").find("AAA at ZZZ Winner?"), std::string::npos);
  // The keys travel in the form body only, and never reach the log.
  EXPECT_EQ(engine_.log().find(kAppToken), std::string::npos);
  // The keys must appear in the form body only, never in the log, neither the token nor the user
  // key.
  EXPECT_EQ(engine_.log().find(kUserKey), std::string::npos);
}

TEST_F(PushRoutes, AStalledPushHoldsOnlyItsOwnRequest) {
  start_with_keys();
  pushover_.set_reply(FakePushoverReply::stall());
  ControlReply test;
  std::thread sender([&] { test = engine_.post("/push/test"); });
  // Waits until the fake is holding the push, so the reads below happen while it is stalled.
  ASSERT_TRUE(eventually([&] { return pushover_.stalled_count() == 1; }));

  // While the push is held the engine answers as usual.
  const ControlReply status = engine_.get("/status");
  // Other routes still answer 200 while the push is held.
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(engine_.get("/positions").status, 200);

  // The push gives up after its time-out: not delivered.
  sender.join();
  // The join above returns once the push gives up. The route still answers 200, with sent false
  // and the reason delivery_failed.
  EXPECT_EQ(test.status, 200) << test.text;
  EXPECT_EQ(test.body, (Json{{"sent", false}, {"reason", "delivery_failed"}}));
}

}  // namespace
}  // namespace quorvane::testing
