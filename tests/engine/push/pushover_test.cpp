// The push client against the fake Pushover: the form it posts (fields,
// order, limits, priority clamp), how replies and failures end, what an
// event becomes, and the engine's event feed pushing once its locks are free.
#include "engine/push/pushover.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/push/push_events.h"
#include "tests/fakes/fake_pushover.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"
#include "tests/support/offline_env.h"
#include "tests/support/scoped_env.h"

namespace quorvane::testing {
namespace {

// Every logged line is searched for both keys, so neither may ever reach the log.
const std::string kToken = "azGDORePK8gMaC0QOYAMyEEuzJnyUi";
const std::string kUser = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fresh fake service, environment variables pointing the client at it, and a
// capture of the push log.
class PushoverTest : public ::testing::Test {
 protected:
  static PushMessage message(std::string title, std::string text) {
    PushMessage m;
    m.title = std::move(title);
    m.message = std::move(text);
    return m;
  }
  void TearDown() override {
    // The captured push log is printed only when the test has failed.
    if (HasFailure()) std::cerr << "--- push log ---\n" << log_.dump();
  }

  // The one message the fake received.
  FakePushoverRequest only_request() const {
    const auto requests = fake_.requests();
    EXPECT_EQ(requests.size(), 1u);
    // Yields an empty request when none arrived, so a failing test can go on without indexing an
    // empty list.
    return requests.empty() ? FakePushoverRequest{} : requests.front();
  }
  void expect_no_key_logged() const {
    for (const std::string& line : log_.lines()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kUser), std::string::npos) << line;
    }
  }

  FakePushover fake_;
  // The URL and the token are padded with spaces and a newline. Since the posted fields equal the
  // bare keys, the client must trim these values before use.
  ScopedEnv url_{"QUORVANE_PUSHOVER_URL", " " + fake_.messages_url() + " "};
  ScopedEnv token_{"VELTRIX_PUSHOVER_TOKEN", " " + kToken + "\n"};
  ScopedEnv user_{"VELTRIX_PUSHOVER_USER", kUser};
  LogCapture log_{log_pushover()};
};

// Blank, missing and whitespace-only values each count as unset, and no call may post or log
// anything.
TEST_F(PushoverTest, WithoutBothKeysNothingIsSentOrLogged) {
  const std::optional<std::string> cases[][2] = {
      {std::string("  "), std::string("\t")},
      {std::nullopt, kUser},
      {kToken, std::string(" ")},
  };
  for (const auto& c : cases) {
    ScopedEnv token("VELTRIX_PUSHOVER_TOKEN", c[0]);
    ScopedEnv user("VELTRIX_PUSHOVER_USER", c[1]);
    EXPECT_FALSE(pushover_configured());
    EXPECT_FALSE(notify_push(message("Veltrix \xC2\xB7 TEST", "hello")));
  }
  EXPECT_EQ(fake_.request_count(), 0);
  EXPECT_TRUE(log_.lines().empty());
  // Once the inner ScopedEnv objects are gone, the fixture's keys count as configured again, so
  // the environment is read at each call.
  EXPECT_TRUE(pushover_configured());
}

TEST_F(PushoverTest, AnAcceptedMessageIsOneFormPostInFieldOrder) {
  PushMessage message;
  message.title = "Veltrix \xC2\xB7 TEST";
  // An ampersand, a plus, an equals sign, a non-ASCII character and a newline must all survive
  // form encoding unchanged.
  message.message = "Tom & Jerry: 1+1=2 \xC3\xBC\nnext line";
  message.sound = "pushover";
  EXPECT_TRUE(notify_push(message));

  const FakePushoverRequest r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/1/messages.json");
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  // Fields arrive in this fixed order. An unset priority is sent as 0, and empty url fields are
  // left out.
  EXPECT_EQ(r.fields, (Fields{{"token", kToken},
                              {"user", kUser},
                              {"title", message.title},
                              {"message", message.message},
                              {"priority", "0"},
                              {"sound", "pushover"}}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PushoverTest, FieldsAreCutByCodePointsAndThePriorityClamped) {
  std::string title, text;
  // The title is 300 two-byte characters. Cutting at 250 code points keeps 500 bytes; a cut at 250
  // bytes would keep only 125 characters.
  for (int i = 0; i < 300; ++i) title += "\xC3\xA9";                    // é, two bytes each
  // Three-byte and one-byte characters alternate, so 1024 code points are 512 of each, or 2048
  // bytes.
  for (int i = 0; i < 2000; ++i) text += i % 2 ? "x" : "\xE2\x82\xAC";  // x and €
  PushMessage message = PushoverTest::message(title, text);
  message.priority = 5;
  message.sound = std::string(40, 's');
  message.url = "https://example.com/" + std::string(600, 'p');
  message.url_title = std::string(150, 't');
  EXPECT_TRUE(notify_push(message));
  message.priority = -9;
  message.sound.clear();
  message.url.clear();
  message.url_title.clear();
  EXPECT_TRUE(notify_push(message));

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const FakePushoverRequest& first = requests[0];
  EXPECT_EQ(first.field_names(),
            (std::vector<std::string>{"token", "user", "title", "message", "priority", "sound",
                                      "url", "url_title"}));
  EXPECT_EQ(*first.field("title"), first_code_points(title, 250));
  EXPECT_EQ(code_point_count(*first.field("title")), 250u);
  EXPECT_EQ(*first.field("message"), first_code_points(text, 1024));
  EXPECT_EQ(code_point_count(*first.field("message")), 1024u);
  // A priority of 5 is clamped to 2, and the second message's -9 is clamped to -2.
  EXPECT_EQ(*first.field("priority"), "2");
  // These fields are plain ASCII, so their byte sizes equal their limits of 32, 512 and 100
  // characters.
  EXPECT_EQ(first.field("sound")->size(), 32u);
  EXPECT_EQ(first.field("url")->size(), 512u);
  EXPECT_EQ(first.field("url_title")->size(), 100u);

  // Empty sound, url and url_title are omitted entirely rather than sent blank.
  EXPECT_EQ(requests[1].field_names(),
            (std::vector<std::string>{"token", "user", "title", "message", "priority"}));
  EXPECT_EQ(*requests[1].field("priority"), "-2");
}

TEST_F(PushoverTest, EveryFailureIsFalseAndOneWarning) {
  const auto refused_200 = FakePushoverReply::reject(200, {"message is too long"});
  const auto refused_400 = FakePushoverReply::reject(400, {"user identifier is invalid"});
  const auto limited = FakePushoverReply::rate_limited();
  const auto html = FakePushoverReply::not_json(200, "<html>" + std::string(300, 'h') + "</html>");
  // A reply that quotes the keys back: the log shows neither.
  const auto echoing = FakePushoverReply::reject(400, {"token " + kToken + " for user " + kUser});
  const struct {
    const char* name;
    std::optional<FakePushoverReply> reply;  // none: nothing listens
    std::string warning_start;
    std::string warning_part;
  } cases[] = {
      {"status 0 with 200", refused_200, "[push] Pushover rejected: {",
       R"("errors":["message is too long"],"status":0)"},
      {"status 400", refused_400, "[push] Pushover HTTP 400: {",
       R"("errors":["user identifier is invalid"])"},
      {"status 429", limited, "[push] Pushover HTTP 429: {",
       R"({"errors":["application is over its monthly message limit"])"},
      {"not JSON", html, "[push] non-JSON response from Pushover: <html>hhh", ""},
      {"keys quoted back", echoing, "[push] Pushover HTTP 400: {", "token *** for user ***"},
      {"refused connection", std::nullopt, "[push] Pushover error: connection: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    fake_.clear_requests();
    std::optional<ScopedEnv> dead;
    if (c.reply) {
      fake_.set_reply(*c.reply);
    } else {
      // Pointing the client at the dead host makes the connection fail, so the fake receives no
      // request.
      dead.emplace("QUORVANE_PUSHOVER_URL", std::string(kDeadHost) + "/1/messages.json");
    }
    EXPECT_FALSE(notify_push(message("Veltrix \xC2\xB7 TEST", "hello")));
    EXPECT_EQ(fake_.request_count(), c.reply ? 1 : 0);
    const auto lines = log_.lines();
    // Each failure returns false and logs exactly one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(starts_with(lines[0], c.warning_start)) << lines[0];
    EXPECT_TRUE(contains(lines[0], c.warning_part)) << lines[0];
    expect_no_key_logged();
  }
  // Bodies are quoted by their first 200 characters.
  fake_.set_reply(html);
  log_.clear();
  notify_push(message("t", "m"));
  // The body is 306 characters long; the warning quotes only its first 200, that is "<html>"
  // followed by 194 h's.
  EXPECT_EQ(log_.lines().at(0), "[push] non-JSON response from Pushover: " +
                                    ("<html>" + std::string(300, 'h')).substr(0, 200));
}

TEST_F(PushoverTest, AServiceThatStallsEndsInATimeOutWarning) {
  // The fake holds the reply, so the 0.5 second limit set below is what ends the call.
  fake_.set_reply(FakePushoverReply::stall());  // held until released
  PushMessage slow = message("t", "m");
  slow.timeout_seconds = 0.5;
  EXPECT_FALSE(notify_push(slow));
  // Released only after the call has returned, so the held connection can finish.
  fake_.release_stalls();
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_TRUE(starts_with(log_.lines()[0], "[push] Pushover error: timeout: ")) << log_.lines()[0];
}

// Each event kind maps to a title, a message, a priority and a sound. A numeric pnl adds
// "$+1.20"-style text to the title. A pnl_pct adds a second message line: 0.032 becomes (+3.2%),
// and the string "-0.1" becomes (-10.0%). A non-numeric pnl and a null pnl_pct add nothing, and
// pnl 0.0 without a pnl_pct adds only "$+0.00".
TEST_F(PushoverTest, AnEventBecomesTitleMessagePriorityAndSound) {
  using Json = nlohmann::ordered_json;
  const struct {
    const char* kind;
    std::string text;
    Json extra;
    std::string title, message, priority;
    std::optional<std::string> sound;
  } cases[] = {
      {"tp", "TP: YES Will it rain?", Json{{"pnl", 1.2}, {"pnl_pct", 0.032}},
       "Veltrix \xC2\xB7 TP $+1.20", "TP: YES Will it rain?\n(+3.2%)", "0", "cashregister"},
      {"sl", "SL: NO x", Json{{"pnl", -0.85}, {"pnl_pct", "-0.1"}}, "Veltrix \xC2\xB7 SL $-0.85",
       "SL: NO x\n(-10.0%)", "1", "falling"},
      {"pause", "Paused via API", Json(), "Veltrix \xC2\xB7 PAUSE", "Paused via API", "-1",
       std::nullopt},
      {"manual_close", "MANUAL_API: YES q", Json{{"pnl", "n/a"}, {"pnl_pct", nullptr}},
       "Veltrix \xC2\xB7 MANUAL_CLOSE", "MANUAL_API: YES q", "0", "pushover"},
      {"close", "closed", Json{{"pnl", 0.0}}, "Veltrix \xC2\xB7 CLOSE $+0.00", "closed", "0",
       std::nullopt},
      {"shutdown", "Shutdown requested via API", Json::object(), "Veltrix \xC2\xB7 SHUTDOWN",
       "Shutdown requested via API", "1", "siren"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fake_.clear_requests();
    EXPECT_TRUE(push_for_event(c.kind, c.text, c.extra));
    const FakePushoverRequest r = only_request();
    EXPECT_EQ(r.field("title"), c.title);
    EXPECT_EQ(r.field("message"), c.message);
    EXPECT_EQ(r.field("priority"), c.priority);
    EXPECT_EQ(r.field("sound"), c.sound);
  }
  fake_.clear_requests();
  // The fourth argument replaces the title prefix, and a null extra adds no amount.
  EXPECT_TRUE(push_for_event("tp", "x", nullptr, "Quorvane"));
  EXPECT_EQ(only_request().field("title"), "Quorvane \xC2\xB7 TP");
}

// The engine's feed pushes a chosen event from the thread that records it,
// with the ledger and the feed free for other threads while the push waits.
TEST_F(PushoverTest, TheEngineFeedPushesAfterItsLocksAreReleased) {
  Config config = FakeEngine::test_config();
  config.pushover_enabled = true;
  config.pushover_events = {"tp"};
  FakeEngine f(config);
  // The stalled reply keeps the push waiting inside the recording thread.
  fake_.set_reply(FakePushoverReply::stall());

  auto recording = std::async(std::launch::async, [&] {
    f.engine->push_event("tp", "TP: YES q", Json{{"pnl", 1.2}, {"pnl_pct", 0.032}});
  });
  // Waits until the push has reached the fake and is being held there.
  ASSERT_TRUE(eventually([&] { return fake_.stalled_count() == 1; }));
  // Another thread takes the ledger and reads the feed meanwhile.
  auto other = std::async(std::launch::async, [&] {
    // try_to_lock makes a ledger still held by the pushing thread show up as a failed check rather
    // than a deadlock.
    std::unique_lock ledger(f.engine->ledger_mutex(), std::try_to_lock);
    // The event must already be in the feed while its push is still waiting.
    return ledger.owns_lock() && f.engine->events().snapshot().back()["kind"] == "tp";
  });
  EXPECT_TRUE(other.get());
  fake_.release_stalls();
  recording.get();

  // pause is not among pushover_events, so no request is sent and the count stays at one.
  f.engine->push_event("pause", "Paused via API");  // not a chosen kind
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].field("title"), "Veltrix \xC2\xB7 TP $+1.20");
  EXPECT_EQ(requests[0].field("message"), "TP: YES q\n(+3.2%)");
}

}  // namespace
}  // namespace quorvane::testing
