// The entry half of a tick against the in-process fake venue and signal
// source: gates, candidate filters and their block reasons, ranking, sizing,
// the buy loop's limits, booking of fills and the tick's statistics lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "engine/model/categories.h"
#include "tests/support/db_rows.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

// Five one-market games, highest volume first as the scanner orders them.
std::vector<Market> five_games(double ask = 0.90, double bid = 0.89) {
  std::vector<Market> out;
  const char* games[] = {"AAABBB", "CCCDDD", "EEEFFF", "GGGHHH", "IIIJJJ"};
  // Volume starts at 5000 and drops by 500 per game (5000, 4500, 4000, 3500, 3000), so the list is
  // already in the descending-volume order the scanner would give.
  double volume = 5000;
  for (const char* g : games) {
    // The ticker ends in the first three letters of the game code, e.g.
    // "KXNHLGAME-26MAR01AAABBB-AAA", so every market here is the only one of its game and no game
    // rule blocks any of them.
    const std::string ticker = std::string("KXNHLGAME-26MAR01") + g + "-" + std::string(g, 3);
    out.push_back(kalshi_market(ticker, ask, bid, volume));
    volume -= 500;
  }
  return out;
}

void give_signals(FakeEngine& f, const std::vector<Market>& markets) {
  // Keyed by condition_id, so a market's signal replaces any earlier one set for it; markets left
  // out get no signal and never become candidates.
  for (const Market& m : markets) f.signals->by_market[m.condition_id] = signal_for(m);
}

// Market ids in the order the fake executor saw the buy calls, failed ones included.
std::vector<std::string> bought(FakeEngine& f) {
  std::vector<std::string> ids;
  for (const auto& b : f.executor->buys) ids.push_back(b.market_id);
  return ids;
}

// Five games with signals, but the test expects only the first three in scan order to be bought.
TEST(TickEntries, FavoritesBuyTheFirstThreeOfFiveGames) {
  FakeEngine f;
  const auto markets = five_games();
  f.scanner->markets = markets;
  give_signals(f, markets);
  LogCapture log;

  f.engine->tick();

  EXPECT_EQ(bought(f), (std::vector<std::string>{markets[0].condition_id, markets[1].condition_id,
                                                 markets[2].condition_id}));
  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 3u);
  for (const Position& p : s.positions) {
    // A $10 size at 0.90 buys floor(10 / 0.90) = 11 whole shares, costing 11 × 0.90 = 9.90.
    EXPECT_DOUBLE_EQ(p.shares, 11);
    EXPECT_NEAR(p.cost, 9.90, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry_fee, 0.07);
    EXPECT_EQ(p.token_id, p.market_id + "|YES");
    EXPECT_GT(p.signal_id, 0);
    EXPECT_EQ(p.last_seen_ts, p.entry_time);
    // The entry count is kept per game key, not per market, and each game here was entered once.
    EXPECT_EQ(s.entries_by_market.at(game_key(p.market_id)), 1);
  }
  // Starting from 100, three buys of 9.90 plus a 0.07 fee leave 100 − 3 × 9.97 = 70.09.
  EXPECT_NEAR(s.balance, 70.09, 1e-9);
  EXPECT_TRUE(log.has("  candidates: 5 (buys this tick: 3)"));
  EXPECT_TRUE(
      log.has("[signal] FIRE HIGH YES " + markets[0].question + " @ 0.90 edge=+0.030 size=$10.00"))
      << ::testing::PrintToString(log.lines());

  // Open fills are the rows with no closed_ts, one per bought position.
  const auto fills = db_rows(f.db_path(), "SELECT signal_id FROM fills WHERE closed_ts IS NULL");
  EXPECT_EQ(fills.size(), 3u);
  const auto signals =
      db_rows(f.db_path(), "SELECT entered, entered_size FROM signals ORDER BY id");
  ASSERT_EQ(signals.size(), 3u);
  // The database row comes back as text, so the entered flag reads "1".
  EXPECT_EQ(signals[0][0], "1");
  EXPECT_DOUBLE_EQ(std::stod(signals[0][1]), 10.0);

  // The last event is the third buy, markets[2], since the buys run in scan order.
  const Json e = f.engine->events().snapshot().back();
  EXPECT_EQ(e["kind"], "buy");
  EXPECT_EQ(e["text"], "BUY YES " + markets[2].question);
  EXPECT_DOUBLE_EQ(e["entry_price"].get<double>(), 0.90);
  EXPECT_DOUBLE_EQ(e["size"].get<double>(), 10.0);
  EXPECT_EQ(e["source"], "test_source");
  EXPECT_TRUE(std::filesystem::exists(f.state_path()));
}

TEST(TickEntries, HigherScoresFirstAndEqualScoresInScanOrder) {
  FakeEngine f;
  const auto markets = five_games();
  f.scanner->markets = markets;
  // Sorting by score, highest first, keeps scan order among equals: the two 3s give markets 1 then
  // 3, then the 2 gives market 2, and the three-buy limit leaves out scores 1 and 0.
  const double scores[] = {1, 3, 2, 3, 0};
  for (std::size_t i = 0; i < markets.size(); ++i) {
    f.signals->by_market[markets[i].condition_id] = signal_for(markets[i], "YES", "MED", scores[i]);
  }
  f.engine->tick();
  EXPECT_EQ(bought(f), (std::vector<std::string>{markets[1].condition_id, markets[3].condition_id,
                                                 markets[2].condition_id}));
}

TEST(TickEntries, OneBuyPerGameAndTheSlotLimit) {
  Config c = FakeEngine::test_config();
  // With two slots, the second buy is the next game's market, not a third one.
  c.max_positions = 2;
  FakeEngine f(c);
  // LAL and BOS are the two sides of the same LALBOS game, so once LAL is bought BOS is blocked
  // for the rest of the tick.
  const Market lal = kalshi_market("KXNBAGAME-26MAR01LALBOS-LAL", 0.90, 0.89);
  const Market bos = kalshi_market("KXNBAGAME-26MAR01LALBOS-BOS", 0.90, 0.89);
  auto rest = five_games();
  std::vector<Market> markets{lal, bos};
  markets.insert(markets.end(), rest.begin(), rest.end());
  f.scanner->markets = markets;
  give_signals(f, markets);
  LogCapture log;
  f.engine->tick();
  EXPECT_EQ(bought(f), (std::vector<std::string>{lal.condition_id, rest[0].condition_id}));
  EXPECT_TRUE(log.has("  entry block: game_already_opened_this_tick=1"));
  EXPECT_TRUE(log.has("    [game_already_opened_this_tick] e.g.  " + bos.question));
  // All seven markets count as candidates, even though only two are bought.
  EXPECT_TRUE(log.has("  candidates: 7 (buys this tick: 2)"));
}

// The reason is both the key the tick's block line must count once and the label of the sample
// line.
struct BlockCase {
  const char* reason;
  // Runs before the market and signal are installed, so it can change the engine, the market or
  // the signal.
  std::function<void(FakeEngine&, Market&, Signal&)> setup;
  // Only these cases reach the signal log before being blocked; the others leave no signal row.
  bool logged_not_entered = false;  // a signal row with entered 0
};

TEST(TickEntries, EachBlockReason) {
  const std::string ticker = "KXNHLGAME-26MAR01BOSNYR-BOS";
  const std::string other_side = "KXNHLGAME-26MAR01BOSNYR-NYR";
  // Holds `cost` dollars of `id` bought at 0.90 (the scan's price: no exit).
  auto hold = [](FakeEngine& f, const std::string& id, double cost) {
    Market m = kalshi_market(id, 0.90, 0.89);
    f.add_position(held_position(m, "YES", 0.90, cost / 0.90, now_seconds()));
  };
  auto lognormal = [](FakeEngine& f) {
    // Switches the live config to the lognormal strategy, which the price-band and clipped-fair
    // cases need.
    f.engine->config().update([](Config& c) { c.strategy = "lognormal"; });
  };
  const BlockCase cases[] = {
      {"already_held", [&](FakeEngine& f, Market& m, Signal&) { hold(f, m.condition_id, 9); }},
      {"game_already_held", [&](FakeEngine& f, Market&, Signal&) { hold(f, other_side, 9); }},
      {"cooldown",
       [](FakeEngine& f, Market& m, Signal&) {
         std::lock_guard g(f.engine->ledger_mutex());
         f.engine->state().cooldowns[m.condition_id] = now_seconds() + 100;
       }},
      {"entry_cap",
       [](FakeEngine& f, Market& m, Signal&) {
         std::lock_guard g(f.engine->ledger_mutex());
         // Sets the game's entry count to 3, which the test expects to hit the entry cap.
         f.engine->state().entries_by_market[game_key(m.condition_id)] = 3;
       }},
      {"conf=LOW", [](FakeEngine&, Market&, Signal& s) { s.confidence = "LOW"; }},
      {"tie_text", [](FakeEngine&, Market& m, Signal&) { m.question = "Tiebreak in set 2?"; }},
      {"tie_fair", [](FakeEngine&, Market&, Signal& s) { s.fair_price = 0.51; }},
      {"price_band(p=0.95)",
       [&](FakeEngine& f, Market&, Signal& s) {
         lognormal(f);
         s.entry_price = 0.95;
         s.fair_price = 0.80;
       }},
      {"fair_clipped_no_edge",
       [&](FakeEngine& f, Market&, Signal& s) {
         lognormal(f);
         s.entry_price = 0.84;
         s.fair_price = 0.95;
       }},
      {"size_too_small",
       [&](FakeEngine& f, Market&, Signal&) {
         // With $10 already held, a cap of 11.5 leaves 1.5 of room, which the test expects to be
         // too small for an order.
         f.engine->config().update([](Config& c) { c.max_deployed = 11.5; });
         hold(f, "KXNHLGAME-26MAR01TORMTL-TOR", 10);
       },
       true},
      {"thin_book",
       [](FakeEngine& f, Market&, Signal&) {
         f.engine->config().update([](Config& c) { c.liquidity_gate_enabled = true; });
         f.executor->depth = 10;  // 11 wanted
       },
       true},
      {"max_deployed_reached",
       [&](FakeEngine& f, Market&, Signal&) {
         // The $10 held is the whole cap of 10, so there is no room left at all.
         f.engine->config().update([](Config& c) { c.max_deployed = 10; });
         hold(f, "KXNHLGAME-26MAR01TORMTL-TOR", 10);
       }},
      {"harvest_floor_protected",
       [](FakeEngine& f, Market&, Signal&) {
         // With 3.00 of cash and a bank of 2.00, the test expects the buy to be refused to protect
         // the bank.
         f.executor->cash = 3.0;
         std::lock_guard g(f.engine->ledger_mutex());
         f.engine->state().bank = 2.0;
       }},
      {"kalshi_cash_depleted", [](FakeEngine& f, Market&, Signal&) { f.executor->cash = 1.0; }},
      {"buy_failed",
       [](FakeEngine& f, Market&, Signal&) { f.executor->buy_script = {std::nullopt}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    FakeEngine f;
    // Each case gets a fresh engine, so no setup carries over to the next case.
    Market m = kalshi_market(ticker, 0.90, 0.89);
    Signal s = signal_for(m);
    c.setup(f, m, s);
    // Setup may have changed the market, e.g. the tie_text question, so the signal gets the final
    // market only after setup.
    s.market = m;
    // Put at the front of the scan, so it is the first candidate the tick sees.
    f.scanner->markets.insert(f.scanner->markets.begin(), m);
    f.signals->by_market[m.condition_id] = s;
    // Setup may add holdings, so the check is that the tick adds no position to them.
    const std::size_t held_before = f.state().positions.size();
    LogCapture log;

    f.engine->tick();

    EXPECT_TRUE(log.has(std::string("  entry block: ") + c.reason + "=1"))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.has(std::string("    [") + c.reason + "] e.g.  " + m.question));
    EXPECT_EQ(f.state().positions.size(), held_before);
    const auto rows = db_rows(f.db_path(), "SELECT entered FROM signals");
    // There are three outcomes for the signal log: a logged signal marked not entered, an entered
    // signal whose buy failed, or no row at all.
    if (c.logged_not_entered) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], "0");
    } else if (std::string(c.reason) == "buy_failed") {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], "1");  // stays marked entered
    } else {
      EXPECT_TRUE(rows.empty());
    }
  }
}

// Shares are the size in dollars divided by the ask, floored: 15 / 0.95 = 15.79 gives 15, 10 /
// 0.90 gives 11, 15 / 0.15 gives 100 and 12 / 0.50 gives 24.
TEST(TickEntries, SizingByStrategy) {
  struct Case {
    const char* strategy;
    double ask, bid, kelly, size, shares;
  } cases[] = {
      {"simple_favorites", 0.95, 0.94, 0, 15.0, 15},
      {"market_favorites", 0.90, 0.89, 0, 10.0, 11},
      {"simple_underdogs", 0.15, 0.14, 0, 15.0, 100},
      {"lognormal", 0.50, 0.49, 0.06, 12.0, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    Config cfg = FakeEngine::test_config();
    cfg.strategy = c.strategy;
    FakeEngine f(cfg);
    const Market m = kalshi_market("KXNHLGAME-26MAR01BOSNYR-BOS", c.ask, c.bid);
    Signal s = signal_for(m);
    s.kelly_fraction = c.kelly;
    f.scanner->markets = {m};
    f.signals->by_market[m.condition_id] = s;
    f.engine->tick();
    ASSERT_EQ(f.executor->buys.size(), 1u);
    EXPECT_NEAR(f.executor->buys[0].dollars, c.size, 1e-9);
    const BotState st = f.state();
    ASSERT_EQ(st.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(st.positions[0].shares, c.shares);
    // The cost is booked at the ask, not at the size in dollars.
    EXPECT_NEAR(st.positions[0].cost, c.shares * c.ask, 1e-9);
  }
}

TEST(TickEntries, APaperBuyNeverOverdrawsTheBalance) {
  struct Case {
    double balance;
    double shares;  // 0: size_too_small
  } cases[] = {{2.50, 4}, {2.05, 0}, {3.00, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.balance);
    Config cfg = FakeEngine::test_config();
    cfg.position_pct_max = 1.0;
    cfg.simple_target_profit = 1.5;  // 3.00 at 0.50, capped at the balance
    FakeEngine f(cfg);
    f.set_balance(c.balance);
    const Market m = kalshi_market("KXNHLGAME-26MAR01BOSNYR-BOS", 0.50, 0.49);
    f.scanner->markets = {m};
    f.signals->by_market[m.condition_id] = signal_for(m);
    LogCapture log;
    f.engine->tick();
    const BotState s = f.state();
    EXPECT_GE(s.balance, 0.0);
    if (c.shares == 0) {
      EXPECT_TRUE(s.positions.empty());
      EXPECT_TRUE(log.has("  entry block: size_too_small=1"));
      continue;
    }
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(s.positions[0].shares, c.shares);
    const double outlay = c.shares * 0.5 + kalshi_taker_fee(c.shares, 0.5);
    EXPECT_NEAR(s.balance, c.balance - outlay, 1e-9);
    // The dollars sent to the venue, divided by the price, give exactly the booked shares.
    EXPECT_DOUBLE_EQ(std::floor(f.executor->buys[0].dollars / 0.5), c.shares);
  }
}

TEST(TickEntries, BooksWhatTheBuyFilled) {
  struct Case {
    const char* name;
    bool paper;
    std::optional<BuyFill> fill;
    double shares, entry, fee;
  } cases[] = {
      {"live partial fill at its average", false, BuyFill{"ord-1", 4, 0.91}, 4, 0.91, 0.0},
      {"live fill without average", false, BuyFill{"ord-2", 6, std::nullopt}, 6, 0.90, 0.0},
      {"live fill without a count", false, BuyFill{"recovered-3", 0, std::nullopt}, 11, 0.90, 0.0},
      {"paper books the order", true, BuyFill{"paper-4", 3, 0.95}, 11, 0.90, 0.07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine f;
    f.executor->paper = c.paper;
    f.executor->buy_script = {c.fill};
    const Market m = kalshi_market("KXNHLGAME-26MAR01BOSNYR-BOS", 0.90, 0.89);
    f.scanner->markets = {m};
    f.signals->by_market[m.condition_id] = signal_for(m);
    f.engine->tick();
    const BotState s = f.state();
    ASSERT_EQ(s.positions.size(), 1u);
    const Position& p = s.positions[0];
    EXPECT_DOUBLE_EQ(p.shares, c.shares);
    EXPECT_DOUBLE_EQ(p.entry_price, c.entry);
    EXPECT_NEAR(p.cost, c.shares * c.entry, 1e-12);
    EXPECT_DOUBLE_EQ(p.entry_fee, c.fee);
    EXPECT_EQ(p.order_id, c.fill->order_id);
    EXPECT_NEAR(s.balance, 100.0 - p.cost - c.fee, 1e-9);
  }
}

TEST(TickEntries, AFailedBuyAbortsOnlyWhenCashIsShort) {
  for (bool short_cash : {false, true}) {
    SCOPED_TRACE(short_cash);
    FakeEngine f;
    const auto markets = five_games();
    f.scanner->markets = markets;
    give_signals(f, markets);
    f.executor->cash = 500.0;
    // The cash read after the failed buy returns 5.0 or 500, and that value decides whether the
    // cycle aborts.
    f.executor->cash_script = {500.0, short_cash ? std::optional<double>(5.0) : 500.0};
    // Only the first buy fails; later buys fill.
    f.executor->buy_script = {std::nullopt};
    LogCapture log;
    f.engine->tick();
    EXPECT_TRUE(log.contains("[signal] BUY FAILED for " + markets[0].question));
    EXPECT_EQ(log.has("[signal] aborting cycle — Kalshi cash $5.00 < requested size $10.00"),
              short_cash);
    // With enough cash the loop goes on: the failed call plus three that fill.
    EXPECT_EQ(f.executor->buys.size(), short_cash ? 1u : 4u);
    EXPECT_EQ(f.state().positions.size(), short_cash ? 0u : 3u);
  }
}

TEST(TickEntries, LiquidityGate) {
  struct Case {
    std::optional<double> depth;
    bool throws;
    bool buys;
    std::string verdict;  // the line's end; empty: no verdict line
  } cases[] = {
      {11.0, false, true, "want~11 need~11 book=11 -> OK"},
      {10.0, false, false, "want~11 need~11 book=10 -> THIN — skip"},
      {std::nullopt, false, true, ""},
      {std::nullopt, true, true, ""},
  };
  for (const auto& c : cases) {
    Config cfg = FakeEngine::test_config();
    cfg.liquidity_gate_enabled = true;
    FakeEngine f(cfg);
    f.executor->depth = c.depth;
    f.executor->depth_throws = c.throws;
    const Market m = kalshi_market("KXNHLGAME-26MAR01BOSNYR-BOS", 0.90, 0.89);
    f.scanner->markets = {m};
    f.signals->by_market[m.condition_id] = signal_for(m);
    LogCapture log;
    f.engine->tick();
    EXPECT_EQ(f.executor->buys.size(), c.buys ? 1u : 0u);
    ASSERT_EQ(f.executor->depth_prices.size(), 1u);
    EXPECT_NEAR(f.executor->depth_prices[0], 0.92, 1e-12);
    if (!c.verdict.empty()) {
      // The question is cut to its first 38 characters in the liquidity line.
      EXPECT_TRUE(log.has("[liquidity] " + m.question.substr(0, 38) + " YES " + c.verdict))
          << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(log.has("[liquidity] book unreadable — allowing (fail-open)"), !c.depth && !c.throws);
  }
}

TEST(TickEntries, GatesEndTheTickEarly) {
  {
    FakeEngine f;
    // Paused, the tick analyzes no signal but still writes the state file.
    f.engine->paused() = true;
    f.scanner->markets = five_games();
    give_signals(f, f.scanner->markets);
    LogCapture log;
    f.engine->tick();
    EXPECT_TRUE(log.has("  paused: skipping entries (TP/SL on open positions still active)"));
    EXPECT_TRUE(f.signals->analyzed.empty());
    EXPECT_TRUE(std::filesystem::exists(f.state_path()));
  }
  {
    FakeEngine f;
    // On a 2.00 balance, the test expects the tick to stop before analysis and to write no state
    // file.
    f.set_balance(2.0);
    f.scanner->markets = five_games();
    give_signals(f, f.scanner->markets);
    f.engine->tick();
    EXPECT_TRUE(f.signals->analyzed.empty());
    EXPECT_FALSE(std::filesystem::exists(f.state_path()));
  }
  {
    Config c = FakeEngine::test_config();
    // One slot already filled by the held LAL position, so there is no room for entries.
    c.max_positions = 1;
    FakeEngine f(c);
    const Market held = kalshi_market("KXNBAGAME-26MAR01LALBOS-LAL", 0.5, 0.5);
    f.add_position(held_position(held, "YES", 0.5, 10, now_seconds()));
    f.scanner->markets = five_games();
    give_signals(f, f.scanner->markets);
    f.engine->tick();
    EXPECT_TRUE(f.signals->analyzed.empty());
    EXPECT_FALSE(std::filesystem::exists(f.state_path()));
  }
}

TEST(TickEntries, StatisticsLines) {
  FakeEngine f;
  const auto markets = five_games();
  f.scanner->markets = markets;
  // The first two are LOW confidence, the third has a 0.5 fair price, and the last two have no
  // signal, so there are no candidates at all.
  f.signals->by_market[markets[0].condition_id] = signal_for(markets[0], "YES", "LOW");
  f.signals->by_market[markets[1].condition_id] = signal_for(markets[1], "YES", "LOW");
  Signal tie = signal_for(markets[2]);
  tie.fair_price = 0.5;
  f.signals->by_market[markets[2].condition_id] = tie;
  // The two future_game kinds are summed as future_game*=4, and the rejects are listed by count,
  // highest first: 5, 4, 2.
  f.signals->next_rejects.counts = {
      {"no_game", 2}, {"future_game_nba", 3}, {"future_game_nhl", 1}, {"stale", 5}};
  f.signals->next_rejects.samples = {{"no_game", {"Q1"}}, {"stale", {"Q2"}}};
  LogCapture log;
  f.engine->tick();
  const auto lines = log.lines();
  const std::vector<std::string> expected = {
      "  sports reject: future_game*=4, stale=5, no_game=2",
      "    [stale] e.g.  Q2",
      "    [no_game] e.g.  Q1",
      "  entry block: conf=LOW=2, tie_fair=1",
      "    [conf=LOW] e.g.  " + markets[0].question,
      "    [tie_fair] e.g.  " + markets[2].question,
      "  candidates: 0 (buys this tick: 0)",
  };
  ASSERT_GE(lines.size(), expected.size());
  // Only the tick's last seven log lines are compared, in order.
  EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);
}

}  // namespace
}  // namespace quorvane::testing
