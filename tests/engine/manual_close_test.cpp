// The core's operations a user asks for, against the in-process fake venue:
// manual closes, the paper deposit and the league switches. Of a close: the
// money of a paper close with and without realistic fills, what a close
// leaves in the ledger, the fill row, the CSV, the event feed and the state
// file, the refusals (no such position, a sell that raised or did not fill, a
// partial fill that is booked), close-all going on past a failure, and how a
// close shares a position with the tick and with another close.
#include "engine/manual_close.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/files/engine_files.h"
#include "engine/files/signal_logger.h"
#include "engine/model/refusal.h"
#include "engine/paper_deposit.h"
#include "engine/sport_switch.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::string kNhl = "KXNHLGAME-26MAR01BOSNYR-BOS";
const std::string kNba = "KXNBAGAME-26MAR01LALBOS-LAL";
const std::string kMlb = "KXMLBGAME-26MAR01NYYBOS-NYY";
// This detail is compared verbatim by the refused-sell, partial-fill and close-all tests, so any
// change to the wording of the no-fill refusal must be made here as well.
const std::string kNoFill =
    "Close order did not fill (no buyers at this price right now) — position is still held and "
    "managed; try again shortly";

// The test config differs only in paper_realistic_fills, which decides whether a paper close
// charges the taker fee.
Config config_with(bool realistic) {
  Config c = FakeEngine::test_config();
  c.paper_realistic_fills = realistic;
  return c;
}

// A held position with its signal row and open fill row.
Position add_held(FakeEngine& f, const Market& m, double entry, double shares,
                  double entry_fee = 0.0) {
  // The position is opened 60 seconds before now. The order id is built from the market's
  // condition id, so each market's id differs and can be used for lookup.
  Position p = held_position(m, "YES", entry, shares, now_seconds() - 60);
  p.entry_fee = entry_fee;
  p.order_id = "order-" + m.condition_id;
  // The signal row is logged before the position is added so that the position carries its
  // signal_id. log_open then writes the open fill row under that id, which closed_fills later
  // finds once the close stamps closed_ts.
  p.signal_id = f.engine->signal_log().log_signal(signal_for(m), true, 10.0);
  f.engine->signal_log().log_open(p.signal_id, p.entry_time);
  f.add_position(p);
  return p;
}

// The refusal's status and detail, or nothing when `action` succeeded.
template <typename Action>
std::optional<std::pair<int, std::string>> refusal_of(Action&& action) {
  // Only a Refusal is turned into a status and detail. Any other exception passes through to fail
  // the test, and success yields nullopt.
  try {
    action();
  } catch (const Refusal& e) {
    return std::make_pair(e.status(), std::string(e.what()));
  }
  return std::nullopt;
}

std::vector<Row> closed_fills(FakeEngine& f) {
  // Only rows with closed_ts set are returned, so the open rows written by add_held never count.
  // The columns are 0 signal_id, 1 close_reason and 2 pnl.
  return db_rows(f.db_path(),
                 "SELECT signal_id, close_reason, pnl FROM fills WHERE closed_ts IS NOT NULL");
}

TEST(ManualClose, PaperCloseAtTheEntryPriceWithAndWithoutRealisticFills) {
  struct Case {
    bool realistic;
    double pnl;
    double credited;
  };
  // With realistic fills the fee is booked on entry as entry_fee and again on exit. So pnl = -2 ×
  // 0.17 = -0.34, and the credit is the 4.00 proceeds less 0.17. With plain fills pnl is 0 and the
  // credit is the full 4.00.
  const double fee = kalshi_taker_fee(10, 0.40);  // 0.17 on entry and on exit
  for (const Case& c : {Case{true, -2 * fee, 4.0 - fee}, Case{false, 0.0, 4.0}}) {
    SCOPED_TRACE(c.realistic ? "realistic fills" : "plain fills");
    FakeEngine f(config_with(c.realistic));
    f.set_balance(50.0);
    // The market quotes 0.55/0.54, yet the close below is expected to go out at 0.40, the entry
    // price.
    const Market m = kalshi_market(kNhl, 0.55, 0.54, 1000, "BOS at NYR Winner?");
    const Position p = add_held(f, m, 0.40, 10, c.realistic ? fee : 0.0);
    // The API log is captured here so that the CLOSED line can be checked at the end of each case.
    LogCapture api(log_api());

    const ManualClose closed = close_one(*f.engine, kNhl);

    // pnl_pct is pnl over the 4.00 cost: -0.34 / 4.0 = -0.085, or 0 with plain fills.
    EXPECT_EQ(closed.to_json(), (Json{{"market_id", kNhl},
                                      {"question", "BOS at NYR Winner?"},
                                      {"side", "YES"},
                                      {"shares", 10.0},
                                      {"entry_price", 0.4},
                                      {"close_price", 0.4},
                                      {"pnl", round_to(c.pnl, 4)},
                                      {"pnl_pct", round_to(c.pnl / 4.0, 4)},
                                      {"reason", "MANUAL_API"}}));
    ASSERT_EQ(f.executor->sells.size(), 1u);
    EXPECT_DOUBLE_EQ(f.executor->sells[0].price, 0.40);

    const BotState s = f.state();
    EXPECT_TRUE(s.positions.empty());
    EXPECT_NEAR(s.balance, 50.0 + c.credited, 1e-9);
    EXPECT_NEAR(s.realized_pnl, c.pnl, 1e-9);
    EXPECT_EQ(s.total_trades, 1);
    EXPECT_EQ(s.wins, 0);
    EXPECT_EQ(s.losses, 1);  // a pnl of 0 counts a loss
    EXPECT_TRUE(s.cooldowns.empty());

    const auto fills = closed_fills(f);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0][0], std::to_string(p.signal_id));
    EXPECT_EQ(fills[0][1], "MANUAL_API");
    const TradeCsvRows csv = read_trade_csv(f.csv_path());
    ASSERT_EQ(csv.rows.size(), 1u);
    EXPECT_NE(std::find(csv.rows[0].begin(), csv.rows[0].end(), "MANUAL_API"), csv.rows[0].end());

    // The close appends its event last, so back() is the manual_close entry. It carries the
    // position's source as well as the pnl.
    const Json event = f.engine->events().snapshot().back();
    EXPECT_EQ(event["kind"], "manual_close");
    EXPECT_EQ(event["text"], "MANUAL_API: YES BOS at NYR Winner?");
    EXPECT_EQ(event["pnl"], round_to(c.pnl, 4));
    EXPECT_EQ(event["side"], "YES");
    EXPECT_EQ(event["source"], "test_source");
    EXPECT_EQ(event["question"], "BOS at NYR Winner?");
    EXPECT_EQ(event["close_price"], 0.4);

    // The state file read here is the one written during the close itself.
    const auto state = read_state_file(f.state_path());
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE((*state)["open_positions"].empty());
    EXPECT_EQ((*state)["total_trades"], 1);
    // The state write at the close carries it until its rows are written...
    ASSERT_EQ((*state)["pending_closes"].size(), 1u);
    EXPECT_EQ((*state)["pending_closes"][0]["market_id"], kNhl);
    // ... and the next write, after them, does not.
    f.engine->write_state();
    EXPECT_FALSE(read_state_file(f.state_path())->contains("pending_closes"));

    // The text is -0.34 over 4.00 cost, shown as -8.5%. Plain fills give a signed zero.
    const std::string pnl_text = c.realistic ? "-0.34 (-8.5%)" : "+0.00 (+0.0%)";
    EXPECT_TRUE(api.has("[API] CLOSED YES BOS at NYR Winner? @ 40.00% | P&L $" + pnl_text +
                        " | reason=MANUAL_API"))
        << api.dump();
  }
}

// Each position is closed by a different key (order_id, token_id, market_id), and each key must
// find the right market.
TEST(ManualClose, APositionIsFoundByMarketOrderOrTokenIdElse404) {
  FakeEngine f;
  const Position a = add_held(f, kalshi_market(kNhl, 0.5, 0.49), 0.40, 10);
  const Position b = add_held(f, kalshi_market(kNba, 0.5, 0.49), 0.40, 10);
  const Position c = add_held(f, kalshi_market(kMlb, 0.5, 0.49), 0.40, 10);
  EXPECT_EQ(close_one(*f.engine, b.order_id).market_id, kNba);
  EXPECT_EQ(close_one(*f.engine, c.token_id).market_id, kMlb);
  EXPECT_EQ(close_one(*f.engine, a.market_id).market_id, kNhl);

  // A second close of a position already gone is a 404. Its detail names the three keys a lookup
  // accepts.
  const auto refused = refusal_of([&] { close_one(*f.engine, kNhl); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->first, 404);
  EXPECT_EQ(refused->second,
            "No open position with id='" + kNhl + "'.  Use one of: market_id, order_id, token_id.");
  // Three sells were made, one per successful close; the 404 sent none.
  EXPECT_EQ(f.executor->sells.size(), 3u);
}

TEST(ManualClose, ARefusedSellLeavesThePositionAsItWas) {
  struct Case {
    const char* what;
    std::function<void(FakeExecutor&)> script;
    std::string detail;
  };
  // Two ways a live sell fails. In the first, the during_call hook throws on "sell". In the
  // second, a default SellFill in the script is a sell that returned no fill. Both must come back
  // as 502.
  const std::vector<Case> cases = {
      {"raised",
       [](FakeExecutor& e) {
         e.during_call = [](const std::string& call) {
           if (call == "sell") throw std::runtime_error("connection reset");
         };
       },
       "executor.sell raised: connection reset"},
      {"no fill", [](FakeExecutor& e) { e.sell_script.push_back(SellFill{}); }, kNoFill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEngine f;
    // The executor is made live, and a live YES price of 0.55 is set for the market's sell.
    f.executor->paper = false;
    f.executor->live_prices[kNhl + "|YES"] = 0.55;
    const Position p = add_held(f, kalshi_market(kNhl, 0.5, 0.49), 0.40, 10);
    c.script(*f.executor);
    const BotState before = f.state();

    const auto refused = refusal_of([&] { close_one(*f.engine, kNhl); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, 502);
    EXPECT_EQ(refused->second, c.detail);
    const BotState after = f.state();
    ASSERT_EQ(after.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(after.positions[0].shares, 10.0);
    EXPECT_DOUBLE_EQ(after.balance, before.balance);
    EXPECT_EQ(after.total_trades, 0);
    EXPECT_TRUE(closed_fills(f).empty());
    // is_closing_by_hand is read under the ledger mutex. After a refusal the claim must be
    // released, or the tick would skip this position forever.
    std::lock_guard guard(f.engine->ledger_mutex());
    EXPECT_FALSE(f.engine->is_closing_by_hand(kNhl));  // the tick may sell it again
  }
}

TEST(ManualClose, APartialFillIsBookedAndStillRefused) {
  FakeEngine f;
  f.executor->paper = false;
  f.executor->live_prices[kNhl + "|YES"] = 0.55;
  f.set_balance(20.0);
  add_held(f, kalshi_market(kNhl, 0.5, 0.49, 1000, "BOS at NYR Winner?"), 0.40, 10);
  // This scripted sell reports not filled but sold 4 of the 10 shares at 0.56.
  f.executor->sell_script.push_back(SellFill{false, 4.0, 0.56});

  const auto refused = refusal_of([&] { close_one(*f.engine, kNhl); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->first, 502);
  EXPECT_EQ(refused->second, kNoFill);
  // The 4 sold shares are booked: 6 remain at cost 6 × 0.40 = 2.40, the balance gains 4 × 0.56 =
  // 2.24, and realized pnl gains 4 × (0.56 − 0.40) = 0.64. The trade is not counted and no fill
  // row is closed.
  BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_DOUBLE_EQ(s.positions[0].shares, 6.0);
  EXPECT_NEAR(s.positions[0].cost, 2.4, 1e-9);
  EXPECT_NEAR(s.balance, 20.0 + 4 * 0.56, 1e-9);
  EXPECT_NEAR(s.realized_pnl, 4 * 0.16, 1e-9);
  EXPECT_EQ(s.total_trades, 0);
  EXPECT_TRUE(closed_fills(f).empty());
  EXPECT_DOUBLE_EQ((*read_state_file(f.state_path()))["open_positions"][0]["shares"], 6.0);

  // The rest sells later: the closed trade is the whole one.
  const ManualClose rest = close_one(*f.engine, kNhl);
  EXPECT_DOUBLE_EQ(rest.shares, 6.0);
  EXPECT_NEAR(rest.pnl, 4 * 0.16 + 6 * 0.15, 1e-4);
  s = f.state();
  EXPECT_TRUE(s.positions.empty());
  EXPECT_NEAR(s.realized_pnl, 4 * 0.16 + 6 * 0.15, 1e-9);
  EXPECT_EQ(s.wins, 1);
  const TradeCsvRows csv = read_trade_csv(f.csv_path());
  ASSERT_EQ(csv.rows.size(), 1u);
}

TEST(ManualClose, CloseAllGoesOnPastAPositionThatDidNotFill) {
  FakeEngine f;
  add_held(f, kalshi_market(kNhl, 0.5, 0.49, 1000, "First?"), 0.40, 10);
  add_held(f, kalshi_market(kNba, 0.5, 0.49, 1000, "Second?"), 0.40, 10);
  add_held(f, kalshi_market(kMlb, 0.5, 0.49, 1000, "Third?"), 0.40, 10);
  // Scripted sells are used in close order: the first market fills, the second gets an empty fill
  // and is refused, and the third fills.
  f.executor->sell_script = {SellFill{true, 10, std::nullopt}, SellFill{},
                             SellFill{true, 10, std::nullopt}};

  // Closes run in the positions' order and record reason MANUAL_API_ALL. A failure is reported
  // with its market, question, side, error and status, and it does not stop the rest.
  const Json reply = close_all(*f.engine).to_json();
  EXPECT_EQ(reply["closed_count"], 2);
  EXPECT_EQ(reply["failed_count"], 1);
  ASSERT_EQ(reply["closed"].size(), 2u);
  EXPECT_EQ(reply["closed"][0]["market_id"], kNhl);
  EXPECT_EQ(reply["closed"][0]["reason"], "MANUAL_API_ALL");
  EXPECT_EQ(reply["closed"][1]["market_id"], kMlb);
  EXPECT_EQ(reply["failed"], Json::array({{{"market_id", kNba},
                                           {"question", "Second?"},
                                           {"side", "YES"},
                                           {"error", kNoFill},
                                           {"status", 502}}}));
  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].market_id, kNba);

  // An engine with no positions still answers with zero counts and empty arrays.
  FakeEngine empty;
  EXPECT_EQ(close_all(*empty.engine).to_json(), (Json{{"closed_count", 0},
                                                      {"failed_count", 0},
                                                      {"closed", Json::array()},
                                                      {"failed", Json::array()}}));
}

// The bid of 0.60 against an entry of 0.40 makes the tick sell the position for take-profit. Ten
// shares at 0.60 credit 6.00 on the 100.00 starting balance.
TEST(ManualCloseClaims, AManualCloseWaitsForTheTicksSellAndFindsThePositionGone) {
  Config c = config_with(false);
  FakeEngine f(c);
  const Market tp = kalshi_market(kNhl, 0.60, 0.59);
  f.scanner->markets = {tp};
  add_held(f, tp, 0.40, 10);

  std::optional<std::pair<int, std::string>> manual;
  std::thread closer;
  f.executor->during_call = [&](const std::string& call) {
    // The joinable check makes only the first sell start the closer. The 100 ms sleep keeps the
    // tick's sell outstanding while the closer looks up the same position.
    if (call != "sell" || closer.joinable()) return;
    // While the tick's sell is out, a request asks to close the same position.
    closer = std::thread([&] { manual = refusal_of([&] { close_one(*f.engine, kNhl); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  f.engine->tick();
  // The closer is joined before its result is read, since it writes `manual` from another thread.
  closer.join();

  // The manual close found the position gone, so it got a 404. Only the tick's sell went out, and
  // the one closed row has reason TP.
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->first, 404);
  EXPECT_EQ(f.executor->sells.size(), 1u);
  const BotState s = f.state();
  EXPECT_EQ(s.total_trades, 1);
  EXPECT_NEAR(s.balance, 100.0 + 6.0, 1e-9);  // one credit: the take-profit's proceeds
  EXPECT_EQ(read_trade_csv(f.csv_path()).rows.size(), 1u);
  EXPECT_EQ(closed_fills(f)[0][1], "TP");
}

TEST(ManualCloseClaims, TheTickLeavesAPositionBeingClosedByHand) {
  FakeEngine f(config_with(false));
  const Market tp = kalshi_market(kNhl, 0.60, 0.59);
  f.scanner->markets = {tp};
  add_held(f, tp, 0.40, 10);
  // The flag limits the nested tick to the first sell. Without it, any sell the tick made would
  // start another tick.
  bool ticked = false;
  f.executor->during_call = [&](const std::string& call) {
    if (call != "sell" || ticked) return;
    ticked = true;
    // The tick runs on this thread inside the close's sell, so close_one cannot resume until the
    // tick returns. The tick must leave the position alone.
    f.engine->tick();  // a tick while the manual close's sell is out
  };
  const ManualClose closed = close_one(*f.engine, kNhl);
  EXPECT_EQ(closed.reason, "MANUAL_API");
  EXPECT_EQ(f.executor->sells.size(), 1u);
  const BotState s = f.state();
  // One trade was counted at the 0.40 entry price: 10 shares give 4.00 on the starting 100.00.
  EXPECT_EQ(s.total_trades, 1);
  EXPECT_NEAR(s.balance, 100.0 + 4.0, 1e-9);
  EXPECT_EQ(read_trade_csv(f.csv_path()).rows.size(), 1u);
}

TEST(ManualCloseClaims, TwoClosesOfOnePositionSellItOnce) {
  FakeEngine f;
  add_held(f, kalshi_market(kNhl, 0.5, 0.49), 0.40, 10);
  std::optional<std::pair<int, std::string>> second;
  std::thread other;
  f.executor->during_call = [&](const std::string& call) {
    if (call != "sell" || other.joinable()) return;
    // The second close is started from inside the first one's sell, and it must find the position
    // claimed or gone and answer 404.
    other = std::thread([&] { second = refusal_of([&] { close_one(*f.engine, kNhl); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  const ManualClose first = close_one(*f.engine, kNhl);
  other.join();
  EXPECT_EQ(first.market_id, kNhl);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 404);
  EXPECT_EQ(f.executor->sells.size(), 1u);
  EXPECT_EQ(f.state().total_trades, 1);
  EXPECT_EQ(read_trade_csv(f.csv_path()).rows.size(), 1u);
}

TEST(PaperDeposit, RaisesBalanceAndStartingBalanceOnPaperOnly) {
  FakeEngine f;
  LogCapture api(log_api());
  // The reported deposit is rounded to cents. Balance and starting balance both take the full
  // 50.125, so the default 100.00 becomes 150.125.
  const PaperDeposit done = paper_deposit(*f.engine, 50.125);
  EXPECT_DOUBLE_EQ(done.deposited, 50.12);
  EXPECT_DOUBLE_EQ(done.balance, 150.125);
  EXPECT_DOUBLE_EQ(done.starting_balance, 150.125);
  EXPECT_DOUBLE_EQ(f.state().balance, 150.125);
  EXPECT_DOUBLE_EQ(f.engine->config().get()->starting_balance, 150.125);
  EXPECT_TRUE(api.has("[API] PAPER deposit +$50.12 → balance $150.12")) << api.dump();
  const Json event = f.engine->events().snapshot().back();
  // The deposit is published as a config_patch event, since it also changes starting_balance.
  EXPECT_EQ(event["kind"], "config_patch");
  EXPECT_EQ(event["text"], "Paper deposit +$50.12");

  // Zero, negative, NaN and both infinities are all refused with the same 400.
  for (double bad : {0.0, -5.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const auto refused = refusal_of([&] { paper_deposit(*f.engine, bad); });
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(*refused, std::make_pair(400, std::string("amount must be a positive number.")));
  }
  // Live: the executor trades for real, or the dry-run flag is off.
  f.executor->paper = false;
  // A live executor refuses the deposit with 403.
  EXPECT_EQ(refusal_of([&] { paper_deposit(*f.engine, 5.0); })->first, 403);
  f.executor->paper = true;
  // With the executor on paper but dry_run off, the deposit is still refused with a 403 and its
  // own detail.
  f.engine->dry_run() = false;
  EXPECT_EQ(refusal_of([&] { paper_deposit(*f.engine, 5.0); }),
            std::make_pair(403, std::string("Deposit is paper-only; refused on the live bot.")));
  // No refused deposit touched the balance.
  EXPECT_DOUBLE_EQ(f.state().balance, 150.125);
}

TEST(SportSwitch, ALeagueGoesOffAndOnAndTheSettingsArePublishedWhole) {
  FakeEngine f;
  const auto before = f.engine->config().get();
  // Each switch returns the disabled set after the change. Disabling a league twice, or enabling
  // one that is not off, leaves the set as it was.
  EXPECT_EQ(disable_sport(*f.engine, "nba"), (KeySet{"nba"}));
  EXPECT_EQ(disable_sport(*f.engine, "mls"), (KeySet{"mls", "nba"}));
  EXPECT_EQ(disable_sport(*f.engine, "nba"), (KeySet{"mls", "nba"}));
  EXPECT_EQ(enable_sport(*f.engine, "nba"), (KeySet{"mls"}));
  EXPECT_EQ(enable_sport(*f.engine, "nhl"), (KeySet{"mls"}));
  const auto after = f.engine->config().get();
  EXPECT_EQ(after->sports_disabled, (KeySet{"mls"}));
  // config().get() hands out a snapshot. A switch publishes a new one, so one held from before
  // keeps its empty set.
  EXPECT_TRUE(before->sports_disabled.empty());  // a snapshot taken before keeps its settings
  EXPECT_EQ(after->max_positions, before->max_positions);
  // Not saved: the change lasts until the next saved change of the settings.
  EXPECT_FALSE(std::filesystem::exists(persisted_config_path(after->state_json_path)));
}

// Each thread switches its own league and finds it as it left it: no switch
// publishes settings that lack another's.
TEST(SportSwitch, SwitchesOnSeveralThreadsLoseNoneOfEachOther) {
  FakeEngine f;
  const std::vector<std::string> leagues = {"nba", "nhl", "mlb", "mls"};
  // `lost` counts each time a thread reads its own league in the wrong state right after switching
  // it. That would happen if another thread's switch published a set built from an older snapshot.
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (const std::string& league : leagues) {
    threads.emplace_back([&f, &lost, league] {
      const auto off = [&] { return f.engine->config().get()->sports_disabled.count(league) == 1; };
      for (int i = 0; i < 500; ++i) {
        disable_sport(*f.engine, league);
        if (!off()) ++lost;
        enable_sport(*f.engine, league);
        if (off()) ++lost;
      }
      // Each thread ends with its league off, so all four must appear in the final set.
      disable_sport(*f.engine, league);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(f.engine->config().get()->sports_disabled, (KeySet{"mlb", "mls", "nba", "nhl"}));
}

}  // namespace
}  // namespace quorvane::testing
