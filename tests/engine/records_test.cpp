/*
 * Tests for the Kalshi taker fee's rounding, BotState's derived money and rate figures, and
 * EventFeed. EventFeed keeps a bounded history that snapshots return oldest first, with keys in a
 * fixed order. Its optional push hook is first gated by a filter on the event kind. Every pushed
 * event is stored whether or not it is sent, and a sender that throws is swallowed and reported as
 * one warning line.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/log.h"
#include "engine/event_feed.h"

namespace quorvane {
namespace {

// Each expected fee is a whole number of cents, and EXPECT_EQ compares doubles exactly, so any
// float residue in the rounding fails a case. A price at 0 or 1, or a count of zero or less, costs
// nothing. Out-of-range prices are clamped first, so 1.5 prices like 1.0 and -0.2 like 0.
TEST(KalshiTakerFee, RoundsUpToWholeCentsWithoutFloatingPointNoise) {
  // contracts, price, fee in dollars
  const std::vector<std::tuple<double, double, double>> cases = {
      {10, 0.5, 0.18},                    // 17.5 cents -> 18
      {100, 0.5, 1.75},                   // exactly 175 cents: noise must not add a cent
      {3, 0.9, 0.02},                     // 1.89 cents -> 2
      {1, 0.5, 0.02},   {1, 0.01, 0.01},  // 0.0693 cents -> 1
      {0, 0.5, 0.0},    {5, 0.0, 0.0},
      {5, 1.0, 0.0},    {-3, 0.5, 0.0},  // negative contracts count as none
      {10, 1.5, 0.0},                    // clamped to 1
      {10, -0.2, 0.0},                   // clamped to 0
  };
  for (const auto& [contracts, price, fee] : cases) {
    EXPECT_EQ(kalshi_taker_fee(contracts, price), fee) << contracts << " @ " << price;
  }
}

// A default BotState reports a total of 100 and zeros for the ratios, so empty denominators give 0
// rather than NaN.
TEST(BotState, DerivedFigures) {
  BotState empty;
  EXPECT_EQ(empty.position_cost(), 0.0);
  EXPECT_EQ(empty.total(), 100.0);
  EXPECT_EQ(empty.grand_total(), 100.0);
  EXPECT_EQ(empty.win_rate(), 0.0);
  EXPECT_EQ(empty.per_trade(), 0.0);

  BotState s;
  s.balance = 50.0;
  s.bank = 10.0;
  Position a, b;
  a.cost = 12.5;
  b.cost = 7.5;
  s.positions = {a, b};
  s.wins = 3;
  s.losses = 1;
  s.total_trades = 5;  // one settlement that was neither won nor lost
  s.realized_pnl = 2.5;
  // The figures compose as follows: position_cost sums the costs (12.5+7.5=20), total adds the
  // balance (50+20=70), and grand_total adds the bank (80). win_rate is wins/(wins+losses)=3/4,
  // and per_trade is realized_pnl/total_trades=2.5/5.
  EXPECT_EQ(s.position_cost(), 20.0);
  EXPECT_EQ(s.total(), 70.0);
  EXPECT_EQ(s.grand_total(), 80.0);
  EXPECT_EQ(s.win_rate(), 0.75);
  EXPECT_EQ(s.per_trade(), 0.5);
}

// Pushing 201 events into a feed that holds 200 drops only the oldest one, "event 1". snapshot(30)
// returns the newest 30 in order, n=172 through n=201, since 201-30+1=172.
TEST(EventFeed, KeepsTheLast200AndMergesExtraFields) {
  EventFeed feed;
  for (int i = 1; i <= 201; ++i) feed.push("buy", "event " + std::to_string(i), {{"n", i}});
  EXPECT_EQ(feed.size(), 200u);
  const auto all = feed.snapshot();
  EXPECT_EQ(all.front()["text"], "event 2");
  EXPECT_EQ(all.back()["text"], "event 201");

  const auto last30 = feed.snapshot(30);
  ASSERT_EQ(last30.size(), 30u);
  EXPECT_EQ(last30.front()["n"], 172);
  EXPECT_EQ(last30.back()["n"], 201);

  const Json& record = all.back();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The record's keys keep insertion order: the fixed fields come first, then the extra fields
  // merged in. The ts value is an epoch time in seconds.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "text", "n"}));
  EXPECT_GT(record["ts"].get<double>(), 1.6e9);
}

// The filter sees only the kind, and the sender gets kind, text and the extra fields as JSON. An
// event the filter rejects is still stored, and a feed with no sender still stores pushes.
TEST(EventFeed, PushesOnlyWhatTheFilterAllows) {
  EventFeed feed;
  std::vector<std::string> pushed;
  feed.set_push([](const std::string& kind) { return kind == "sl"; },
                [&](const std::string& kind, const std::string& text, const Json& extra) {
                  pushed.push_back(kind + "|" + text + "|" + extra.dump());
                });
  feed.push("sl", "SL: YES Game", {{"pnl", -0.5}});
  feed.push("pause", "Bot paused via API");
  EXPECT_EQ(pushed, (std::vector<std::string>{"sl|SL: YES Game|{\"pnl\":-0.5}"}));
  EXPECT_EQ(feed.size(), 2u);

  EventFeed silent;  // no sender configured
  silent.push("sl", "SL: YES Game");
  EXPECT_EQ(silent.size(), 1u);
}

// A sender that throws must not escape push. The event is still kept, and exactly one line reaches
// stderr: the warning carrying the exception text.
TEST(EventFeed, FailingPushIsRecordedAndLoggedOnce) {
  init_logging();
  EventFeed feed;
  feed.set_push([](const std::string&) { return true; },
                [](const std::string&, const std::string&, const Json&) {
                  throw std::runtime_error("boom");
                });
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(feed.push("tp", "TP: YES Game"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(feed.size(), 1u);
  const std::string line = "[WARNING] [push] dispatch failed: boom\n";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  // Counting newlines proves nothing else was logged, not even a second copy elsewhere in the
  // output.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
}  // namespace quorvane
