/*
 * Exercises EventFeed, an in-memory log that keeps the newest 200 events, stamps each with a time,
 * and can forward chosen kinds to a sender set through set_push; a sender that throws must neither
 * lose the event nor escape push.
 */
#include "engine/event_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/log.h"

namespace quorvane {
namespace {

TEST(EventFeed, KeepsTheLast200AndMergesExtraFields) {
  EventFeed feed;
  // Pushing 201 events overfills the 200-slot window by one, so event 1 is dropped and the oldest
  // kept is event 2.
  for (int i = 1; i <= 201; ++i) feed.push("buy", "event " + std::to_string(i), {{"n", i}});
  EXPECT_EQ(feed.size(), 200u);
  const auto all = feed.snapshot();
  EXPECT_EQ(all.front()["text"], "event 2");
  EXPECT_EQ(all.back()["text"], "event 201");

  const auto last30 = feed.snapshot(30);
  ASSERT_EQ(last30.size(), 30u);
  // snapshot(30) returns the newest 30 in order, so the first is 201 − 30 + 1 = 172.
  EXPECT_EQ(last30.front()["n"], 172);
  EXPECT_EQ(last30.back()["n"], 201);

  const Json& record = all.back();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The fixed fields ts, kind and text come first, then the extra fields in the order given.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "text", "n"}));
  // An unset or zero stamp would fail here; a current time must exceed 1.6e9.
  EXPECT_GT(record["ts"].get<double>(), 1.6e9);
}

TEST(EventFeed, PushesOnlyWhatTheFilterAllows) {
  EventFeed feed;
  std::vector<std::string> pushed;
  feed.set_push([](const std::string& kind) { return kind == "sl"; },
                [&](const std::string& kind, const std::string& text, const Json& extra) {
                  pushed.push_back(kind + "|" + text + "|" + extra.dump());
                });
  feed.push("sl", "SL: YES Game", {{"pnl", -0.5}});
  feed.push("pause", "Bot paused via API");
  // Only the sl event reaches the sender, its extra fields dumped compactly; the pause event is
  // still recorded, so size is 2.
  EXPECT_EQ(pushed, (std::vector<std::string>{"sl|SL: YES Game|{\"pnl\":-0.5}"}));
  EXPECT_EQ(feed.size(), 2u);

  EventFeed silent;  // no sender configured
  silent.push("sl", "SL: YES Game");
  EXPECT_EQ(silent.size(), 1u);
}

TEST(EventFeed, FailingPushIsRecordedAndLoggedOnce) {
  init_logging();
  EventFeed feed;
  feed.set_push([](const std::string&) { return true; },
                [](const std::string&, const std::string&, const Json&) {
                  throw std::runtime_error("boom");
                });
  ::testing::internal::CaptureStderr();
  // The sender's exception is caught inside push, and the event stays recorded.
  EXPECT_NO_THROW(feed.push("tp", "TP: YES Game"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(feed.size(), 1u);
  const std::string line = "[WARNING] [push] dispatch failed: boom\n";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  // One newline in all of stderr proves the warning is the only output, not merely that it appears
  // once.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
}  // namespace quorvane
