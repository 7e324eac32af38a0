// The fake Pushover itself: the service's own checks and replies, the scripted
// ones, the request log, and the standalone program.
#include "tests/fakes/fake_pushover.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/engine_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using json = nlohmann::json;

// Tests FakePushover, an in-process HTTP server for a message-posting API, by posting URL-encoded
// forms to /1/messages.json. An accepted form gets a JSON reply with status 1, a request id and
// app-limit headers, and is logged with its fields decoded and kept in sent order. Expected keys
// make it refuse bad forms with 400. Replies given to queue_replies are used one per message
// before the standing reply from set_reply. A stall holds the reply until released or until the
// fake is destroyed. The same script can be set over /_fake paths or from a scenario file given to
// the standalone program.
const std::string kForm =
    "token=app-token&user=user-key&title=Veltrix+%C2%B7+TEST&message=a%26b%3Dc";

// Each call opens a fresh client, so posts from different threads share no connection.
httplib::Result post(int port, const std::string& body) {
  httplib::Client http("127.0.0.1", port);
  return http.Post("/1/messages.json", body, "application/x-www-form-urlencoded");
}

TEST(FakePushover, AcceptsAndRecordsTheFormInFieldOrder) {
  FakePushover fake;
  const auto res = post(fake.port(), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const json reply = json::parse(res->body);
  EXPECT_EQ(reply["status"], 1);
  // Only the length of the id is checked here; the same id must also appear in the log entry.
  EXPECT_EQ(reply["request"].get<std::string>().size(), 36u);
  EXPECT_EQ(res->get_header_value("X-Limit-App-Limit"), "10000");
  // Remaining is one below the limit after this first message.
  EXPECT_EQ(res->get_header_value("X-Limit-App-Remaining"), "9999");
  EXPECT_FALSE(res->get_header_value("X-Limit-App-Reset").empty());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, kForm);
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  // field_names keeps the order the client sent, so a test can check the form's layout and not
  // only its content.
  EXPECT_EQ(requests[0].field_names(),
            (std::vector<std::string>{"token", "user", "title", "message"}));
  EXPECT_EQ(requests[0].field("title"), "Veltrix \xC2\xB7 TEST");
  // Fields are percent-decoded: a%26b%3Dc becomes a&b=c.
  EXPECT_EQ(requests[0].field("message"), "a&b=c");
  EXPECT_EQ(requests[0].request_id, reply["request"]);
  EXPECT_EQ(fake.messages_url(), fake.base_url() + "/1/messages.json");
}

TEST(FakePushover, RefusesAsTheServiceDoes) {
  FakePushover fake;
  // From here on, the token and user must equal these values.
  fake.expect_keys("app-token", "user-key");
  const struct {
    std::string body;
    std::string field, error;
  } cases[] = {
      {"user=user-key&message=m", "token", "application token is invalid"},
      {"token=other&user=user-key&message=m", "token", "application token is invalid"},
      {"token=app-token&user=nobody&message=m", "user",
       "user identifier is not a valid user, group, or subscribed user key"},
      {"token=app-token&user=user-key&message=", "message", "message cannot be blank"},
  };
  // Each case has exactly one fault; the reply must carry status 0, that one error text and a key
  // named after the bad field.
  for (const auto& c : cases) {
    const auto res = post(fake.port(), c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.body;
    const json reply = json::parse(res->body);
    EXPECT_EQ(reply["status"], 0);
    EXPECT_EQ(reply["errors"], json::array({c.error}));
    EXPECT_TRUE(reply.contains(c.field)) << res->body;
  }
  // Refused messages are logged too: four cases give four entries.
  EXPECT_EQ(fake.request_count(), 4);
}

TEST(FakePushover, ScriptedRepliesComeInTurnThenTheStandingOne) {
  FakePushover fake;
  // This standing rejection, with HTTP status 200, is used only once the queue is empty.
  fake.set_reply(FakePushoverReply::reject(200, {"message is too long"}));
  // The queue answers in turn: rate-limited, then a non-JSON 502, then an acceptance.
  fake.queue_replies({FakePushoverReply::rate_limited(), FakePushoverReply::not_json(502),
                      FakePushoverReply::accept()});

  auto res = post(fake.port(), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(json::parse(res->body)["errors"],
            json::array({"application is over its monthly message limit"}));
  // A rate-limited reply reports zero messages left in its limit header.
  EXPECT_EQ(res->get_header_value("X-Limit-App-Remaining"), "0");

  res = post(fake.port(), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  // not_json sends a body the parser rejects; parsing with exceptions off marks it discarded
  // instead of throwing.
  EXPECT_TRUE(json::parse(res->body, nullptr, false).is_discarded());

  res = post(fake.port(), kForm);
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["status"], 1);

  // With the queue spent, the last two posts get the standing rejection: HTTP 200 but status 0.
  for (int i = 0; i < 2; ++i) {
    res = post(fake.port(), kForm);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["status"], 0);
    EXPECT_EQ(json::parse(res->body)["errors"], json::array({"message is too long"}));
  }
  std::vector<int> statuses;
  for (const auto& r : fake.requests()) statuses.push_back(r.status);
  // The log keeps each reply's status in order: three queued replies, then two standing ones.
  EXPECT_EQ(statuses, (std::vector<int>{429, 502, 200, 200, 200}));
}

TEST(FakePushover, AStallHoldsTheReplyUntilReleased) {
  FakePushover fake;
  fake.set_reply(FakePushoverReply::stall());
  // The post runs on another thread because it blocks until the stall is released.
  auto answer = std::async(std::launch::async, [&] { return post(fake.port(), kForm); });
  // Polls until the fake holds exactly one stalled message.
  ASSERT_TRUE(eventually([&] { return fake.stalled_count() == 1; }));
  EXPECT_EQ(fake.request_count(), 1);  // recorded on arrival
  // A released stall answers with an acceptance, as the status 1 below shows.
  fake.release_stalls();
  const auto res = answer.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["status"], 1);
  // Releasing the stalls brings the count back to zero.
  EXPECT_EQ(fake.stalled_count(), 0);
}

TEST(FakePushover, AFakeEndingWhileAMessageStallsDoesNotHang) {
  auto fake = std::make_unique<FakePushover>();
  fake->set_reply(FakePushoverReply::stall());
  const int port = fake->port();
  auto answer = std::async(std::launch::async, [port] { return post(port, kForm); });
  ASSERT_TRUE(eventually([&] { return fake->stalled_count() == 1; }));
  // Destroying the fake while a message stalls must let the blocked post return; otherwise get()
  // below would hang.
  fake.reset();
  // Only the return matters here; the post may succeed or fail.
  answer.get();
}

TEST(FakePushover, ScenarioOverHttpAndReset) {
  FakePushover fake;
  httplib::Client http("127.0.0.1", fake.port());
  // An unknown reply kind is refused with 400.
  auto res = http.Put("/_fake/scenario", R"({"reply": {"kind": "nope"}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = http.Put("/_fake/scenario",
                 R"({"reply": {"kind": "reject", "status": 400, "errors": ["bad"]},
                     "next": [{"kind": "accept"}]})",
                 "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // next fills the queue, so the first post takes the queued acceptance and the second falls to
  // the standing 400 rejection.
  EXPECT_EQ(post(fake.port(), kForm)->status, 200);
  EXPECT_EQ(post(fake.port(), kForm)->status, 400);

  res = http.Get("/_fake/requests");
  ASSERT_TRUE(res);
  const json list = json::parse(res->body)["requests"];
  ASSERT_EQ(list.size(), 2u);
  // Fields are listed as name-value pairs in sent order, token first.
  EXPECT_EQ(list[0]["fields"][0], json::array({"token", "app-token"}));
  EXPECT_EQ(list[1]["status"], 400);

  ASSERT_TRUE(http.Post("/_fake/reset"));
  EXPECT_EQ(fake.request_count(), 0);
  // A post after the reset is accepted, so the reset cleared the script as well as the log.
  EXPECT_EQ(post(fake.port(), kForm)->status, 200);
}

TEST(FakePushoverProgram, ServesAScenarioFileUntilTerm) {
  TempDir dir;
  write_file(dir / "scenario.json", R"({"reply": {"kind": "rate_limited"}})");
  const std::string port_file = (dir / "port").string();
  const std::string scenario = (dir / "scenario.json").string();
  EngineProcess program(fake_program("fake-pushover"),
                        {"--port-file", port_file, "--scenario", scenario});
  const int port = wait_for_port_file(port_file);
  ASSERT_GT(port, 0) << program.err();
  const auto res = post(port, kForm);
  ASSERT_TRUE(res);
  // A 429 shows that the scenario file's rate_limited reply was loaded.
  EXPECT_EQ(res->status, 429);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace quorvane::testing
