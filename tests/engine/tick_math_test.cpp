// Money rules of the trading tick, one table per rule.
#include "engine/tick_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Cost is entry x shares. The entry fee is kept apart and not folded into cost.
Position position(const std::string& side, double entry, double shares, double entry_fee = 0.0,
                  const std::string& market_id = "KXNHLGAME-26MAR01BOSNYR-BOS") {
  Position p;
  p.market_id = market_id;
  p.question = "Q";
  p.side = side;
  p.entry_price = entry;
  p.shares = shares;
  p.cost = entry * shares;
  p.entry_fee = entry_fee;
  return p;
}

// Every non-zero fee here equals 0.07 x contracts x price x (1 - price) rounded up to the cent.
// For example, 10 @ 0.5 gives 0.175, which becomes 0.18. Zero or negative contracts and prices of
// 0 or 1 cost nothing.
TEST(TakerFee, TableOfContractsAndPrices) {
  struct Case {
    double contracts, price, fee;
  } cases[] = {{10, 0.5, 0.18},  {100, 0.5, 1.75}, {3, 0.9, 0.02}, {11, 0.9, 0.07},
               {11, 0.97, 0.03}, {5, 0.5, 0.09},   {4, 0.5, 0.07}, {0, 0.5, 0.0},
               {10, 0.0, 0.0},   {10, 1.0, 0.0},   {-3, 0.5, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(kalshi_taker_fee(c.contracts, c.price), c.fee)
        << c.contracts << " @ " << c.price;
  }
}

// Each case plans one exit with the take-profit at 0.04. The pnl in each case nets out the entry
// fee and, in realistic paper mode, the exit fee.
TEST(PlanExit, ThresholdsAndFills) {
  struct Case {
    const char* name;
    Position pos;
    double price, bid;
    ExitFillMode mode;
    double sl;
    bool exits;
    std::string reason;
    double sell_price, pnl;
  } cases[] = {
      // Realistic paper fills at an ask of 0.90.
      {"bid one cent under fills at the bid", position("YES", 0.80, 10), 0.90, 0.89,
       ExitFillMode::kPaperRealistic, 0.04, true, "TP", 0.89, 0.90 - 0.07 - 0.0},
      {"bid 1.5+ cents under waits", position("YES", 0.80, 10), 0.90, 0.88,
       ExitFillMode::kPaperRealistic, 0.04, false, "", 0, 0},
      {"no bid fills at the ask", position("YES", 0.80, 10), 0.90, 0.0,
       ExitFillMode::kPaperRealistic, 0.04, true, "TP", 0.90, 1.0 - 0.07},
      // 11 @ 0.90 with a 0.07 entry fee, exit at the 0.97 bid: fee 0.03.
      {"tp after both fees", position("YES", 0.90, 11, 0.07), 0.98, 0.97,
       ExitFillMode::kPaperRealistic, 0.04, true, "TP", 0.97, 0.67},
      // Profit eaten by fees stays a TP with pnl <= 0.
      {"tp eaten by fees", position("YES", 0.50, 10, 0.09), 0.52, 0.52,
       ExitFillMode::kPaperRealistic, 0.04, true, "TP", 0.52, 0.20 - 0.18 - 0.09},
      // Plain paper stop-loss is capped at sl x cost.
      {"plain sl capped", position("YES", 0.50, 20), 0.35, 0.0, ExitFillMode::kPaperPlain, 0.04,
       true, "SL", 0.48, -0.40},
      {"plain tp not capped", position("YES", 0.50, 20), 0.60, 0.0, ExitFillMode::kPaperPlain, 0.04,
       true, "TP", 0.60, 2.0},
      {"live sl at the price", position("YES", 0.50, 20), 0.35, 0.0, ExitFillMode::kLive, 0.04,
       true, "SL", 0.35, -3.0},
      {"inside the band stays", position("YES", 0.50, 100), 0.515, 0.515, ExitFillMode::kLive, 0.04,
       false, "", 0, 0},
      {"exactly at tp exits", position("YES", 0.50, 100), 0.52, 0.0, ExitFillMode::kLive, 0.04,
       true, "TP", 0.52, 2.0},
      {"wider stop holds", position("YES", 0.50, 20), 0.45, 0.0, ExitFillMode::kLive, 0.15, false,
       "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_exit(c.pos, c.price, c.bid, 0.04, c.sl, c.mode);
    ASSERT_EQ(plan.has_value(), c.exits);
    if (!plan) continue;
    EXPECT_EQ(plan->reason, c.reason);
    EXPECT_NEAR(plan->price, c.sell_price, 1e-12);
    EXPECT_NEAR(plan->pnl, c.pnl, 1e-9);
    EXPECT_NEAR(plan->pnl_pct, plan->pnl / c.pos.cost, 1e-12);
    // Only realistic paper mode works out proceeds, net of the exit fee.
    EXPECT_EQ(plan->proceeds.has_value(), c.mode == ExitFillMode::kPaperRealistic);
  }
}

TEST(PlanExit, RealisticProceedsAreNetOfTheExitFee) {
  const auto plan = plan_exit(position("YES", 0.90, 11, 0.07), 0.98, 0.97, 0.04, 0.04,
                              ExitFillMode::kPaperRealistic);
  ASSERT_TRUE(plan);
  // 10.67 from the bid less the 0.03 exit fee.
  EXPECT_NEAR(*plan->proceeds, 0.97 * 11 - 0.03, 1e-12);
}

TEST(StopLoss, CategoryOverrides) {
  Config c;
  c.sl_pct = 0.04;
  // A NaN override is ignored and the default stop applies.
  c.sl_pct_overrides = {{"basketball", 0.10}, {"tennis", std::nan("")}};
  EXPECT_DOUBLE_EQ(effective_stop_loss(c, "KXNBAGAME-26MAR01LALBOS-LAL"), 0.10);
  EXPECT_DOUBLE_EQ(effective_stop_loss(c, "KXNHLGAME-26MAR01BOSNYR-BOS"), 0.04);
  EXPECT_DOUBLE_EQ(effective_stop_loss(c, "KXATPMATCH-26MAR01SINALC-SIN"), 0.04);  // not a number
  // A multi-game id falls back to the default even though it contains NBA.
  EXPECT_DOUBLE_EQ(effective_stop_loss(c, "KXMVENBAMULTIGAME-26MAR01-X"), 0.04);   // parlay
  c.sl_pct_overrides.clear();
  EXPECT_DOUBLE_EQ(effective_stop_loss(c, "KXNBAGAME-26MAR01LALBOS-LAL"), 0.04);
}

TEST(Settlement, MoneyByResult) {
  struct Case {
    std::string side, result, reason;
    // Every position is 11 @ 0.90, so cost is 9.9, with a 0.07 entry fee.
    double proceeds, pnl, close_price;
  } cases[] = {
      {"YES", "yes", "SETTLE_WIN", 11.0, 11.0 - 9.9 - 0.07, 1.0},
      {"YES", "no", "SETTLE_LOSS", 0.0, -9.9 - 0.07, 0.0},
      {"YES", "void", "SETTLE_VOID", 9.9 + 0.07, 0.0, 0.90},
      {"NO", "no", "SETTLE_WIN", 11.0, 11.0 - 9.9 - 0.07, 1.0},
      {"NO", "yes", "SETTLE_LOSS", 0.0, -9.9 - 0.07, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + "/" + c.result);
    const auto s = settle_from_result(position(c.side, 0.90, 11, 0.07), c.result);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->reason, c.reason);
    EXPECT_NEAR(s->proceeds, c.proceeds, 1e-12);
    EXPECT_NEAR(s->pnl, c.pnl, 1e-12);
    EXPECT_NEAR(s->pnl_pct, c.pnl / 9.9, 1e-12);
    EXPECT_DOUBLE_EQ(s->close_price, c.close_price);
  }
  // An empty or "open" result settles nothing.
  EXPECT_FALSE(settle_from_result(position("YES", 0.9, 11), ""));
  EXPECT_FALSE(settle_from_result(position("YES", 0.9, 11), "open"));
  // With zero cost the pnl percent is 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(settle_from_result(position("YES", 0.0, 0), "no")->pnl_pct, 0.0);
}

TEST(PartialSell, ShrinksInProportionAndRemembersTheWholeTrade) {
  Position p = position("YES", 0.50, 10, 0.10);
  // Four of ten shares at 0.61: 2.44 proceeds, minus the 2.00 cost of those shares, for a pnl of
  // 0.44. The entry fee is not charged to it.
  const PartialSale sale = apply_partial_sell(p, 4, 0.61);
  EXPECT_NEAR(sale.proceeds, 2.44, 1e-12);
  EXPECT_NEAR(sale.pnl, 0.44, 1e-12);
  EXPECT_DOUBLE_EQ(p.shares, 6);
  EXPECT_NEAR(p.cost, 3.0, 1e-12);
  // The entry fee shrinks in proportion: 0.10 x 6 / 10 = 0.06.
  EXPECT_NEAR(p.entry_fee, 0.06, 1e-12);
  EXPECT_NEAR(p.partial_realized_pnl, 0.44, 1e-12);
  apply_partial_sell(p, 2, 0.40);
  EXPECT_DOUBLE_EQ(p.shares, 4);
  // Two more at 0.40 lose 0.20, so 0.44 - 0.20 = 0.24 in total.
  EXPECT_NEAR(p.partial_realized_pnl, 0.24, 1e-12);
  const Position whole = whole_trade(p);
  // whole_trade puts back the sold shares and their cost, giving 10 shares for 5.0.
  EXPECT_DOUBLE_EQ(whole.shares, 10);
  EXPECT_NEAR(whole.cost, 5.0, 1e-12);
  EXPECT_DOUBLE_EQ(whole_trade(position("YES", 0.5, 10)).cost, 5.0);
}

TEST(Sizing, ByStrategy) {
  struct Case {
    const char* name;
    std::string strategy, side;
    double entry, kelly, balance, size;
  } cases[] = {
      {"favourite capped at 15%", "simple_favorites", "favorite", 0.95, 0, 100, 15.0},
      {"favourite target profit", "market_favorites", "favorite", 0.90, 0, 100, 10.0},
      {"favourite floor at min size", "simple_favorites", "favorite", 0.20, 0, 100, 2.0},
      {"underdog by tp_pct, capped", "simple_underdogs", "favorite", 0.15, 0, 100, 15.0},
      {"underdog by tp_pct", "simple_underdogs", "favorite", 0.15, 0, 500, 25.0},
      {"market_favorites underdog side", "market_favorites", "underdog", 0.15, 0, 500, 25.0},
      {"lognormal kelly x2", "lognormal", "favorite", 0.5, 0.06, 100, 12.0},
      {"lognormal capped", "lognormal", "favorite", 0.5, 0.20, 100, 15.0},
      {"lognormal floor", "lognormal", "favorite", 0.5, 0.01, 100, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.strategy = c.strategy;
    cfg.agnostic_side = c.side;
    Signal s;
    s.entry_price = c.entry;
    s.kelly_fraction = c.kelly;
    EXPECT_NEAR(strategy_size(cfg, s, c.balance), c.size, 1e-9);
  }
  Config lognormal;
  lognormal.strategy = "lognormal";
  EXPECT_TRUE(uses_price_band(lognormal));
  for (const char* s : {"simple_favorites", "simple_underdogs", "market_favorites"}) {
    Config c;
    c.strategy = s;
    EXPECT_FALSE(uses_price_band(c)) << s;
  }
}

TEST(Contracts, WholePartAtLeastOneAndWhatTheBalanceAffords) {
  // Whole contracts the dollars buy, at least one: 10 / 0.90 = 11.1 gives 11, and 0.30 / 0.55 =
  // 0.55 still gives 1.
  EXPECT_DOUBLE_EQ(contracts_for(10, 0.90), 11);
  EXPECT_DOUBLE_EQ(contracts_for(10, 0.55), 18);
  EXPECT_DOUBLE_EQ(contracts_for(0.30, 0.55), 1);
  EXPECT_DOUBLE_EQ(contracts_for(15, 0.95), 15);

  struct Case {
    double dollars, price, balance;
    bool fee;
    double contracts;
  } cases[] = {
      {2.50, 0.50, 2.50, true, 4},                                   // 5 would cost 2.50 + 0.09
      {2.50, 0.50, 2.50, false, 5},                                  // no fee: the whole size fits
      {10, 0.90, 100, true, 11},                                     // plenty of room: unchanged
      {9.97, 0.90, 9.97, true, 11},                                  // 9.90 + 0.07 fits exactly
      {9.96, 0.90, 9.96, true, 10},    {0.40, 0.50, 0.40, true, 0},  // not even one
      {1000, 0.01, 1000, true, 93519},                               // large counts step quickly
  };
  for (const auto& c : cases) {
    const double n = affordable_contracts(c.dollars, c.price, c.balance, c.fee);
    EXPECT_DOUBLE_EQ(n, c.contracts) << c.dollars << " @ " << c.price;
    // Every count returned, with its fee, fits within the balance.
    if (n > 0) {
      EXPECT_LE(n * c.price + (c.fee ? kalshi_taker_fee(n, c.price) : 0.0), c.balance + 1e-9);
    }
  }
}

// A lognormal entry that would spend the whole balance, as the entry half
// sizes it: the strategy's dollars, capped by the balance, then the contracts
// that fit with their fee. Every finite balance ends with a whole count that
// is held exactly, the most that fit (or all that were wanted).
TEST(Sizing, EndsForEveryFiniteBalance) {
  // 2^53, above which a double cannot hold every whole number.
  constexpr double kTwo53 = 9007199254740992.0;
  const double balances[] = {0.0,
                             1e-300,
                             100.0,
                             1e12,
                             kTwo53 - 3,
                             kTwo53,
                             kTwo53 + 4,
                             1e17,
                             1e300,
                             1.7e308,
                             std::numeric_limits<double>::max()};
  Config cfg;
  cfg.strategy = "lognormal";
  cfg.position_pct_max = 1.0;
  for (const double price : {0.70, 0.01}) {
    Signal s;
    s.entry_price = price;
    s.kelly_fraction = 0.5;
    for (const double balance : balances) {
      SCOPED_TRACE(testing::Message() << "balance " << balance << " @ " << price);
      // Entry sizing: the strategy's dollars, capped by the balance.
      const double size = std::min(strategy_size(cfg, s, balance), balance);
      // The dollars never pass what the largest order costs at this price.
      EXPECT_LE(size, kMaxOrderContracts * price);
      const double n = affordable_contracts(size, price, balance, true);
      EXPECT_EQ(n, std::floor(n));
      EXPECT_GE(n, 0.0);
      EXPECT_LE(n, kMaxOrderContracts);
      auto outlay = [&](double count) { return count * price + kalshi_taker_fee(count, price); };
      if (n > 0) {
        EXPECT_TRUE(std::isfinite(outlay(n)));
        EXPECT_LE(outlay(n), balance + 1e-9);
      }
      // Fewer contracts than wanted only when one more would not fit the balance.
      if (n < contracts_for(size, price)) {
        EXPECT_GT(outlay(n + 1), balance + 1e-9);
      }
    }
  }
  EXPECT_EQ(contracts_for(1.7e308, 0.70), kMaxOrderContracts);
  EXPECT_EQ(contracts_for(std::numeric_limits<double>::max(), 1e-300), kMaxOrderContracts);
  // The want is cut to 2^53, the top of the exact whole numbers.
  EXPECT_EQ(liquidity_want(1.7e308, 0.70), 9007199254740992LL);
}

TEST(FairClip, ClipsOrBlocks) {
  Config cfg;
  cfg.max_fair_price = 0.85;
  cfg.effective_roundtrip_cost = 0.02;
  cfg.min_edge_after_fees = 0.01;
  Signal s;
  s.entry_price = 0.70;
  s.fair_price = 0.95;
  s.edge = 0.23;
  s.raw_edge = 0.25;
  s.kelly_fraction = 0.3;
  s.score = 7;
  s.side = "NO";
  s.rationale = "lead";
  // Fair 0.95 is clipped to the 0.85 maximum. raw_edge becomes 0.85 - 0.70 = 0.15, and edge 0.15
  // less the 0.02 round-trip cost.
  const auto clipped = clip_fair(s, cfg);
  ASSERT_TRUE(clipped);
  EXPECT_NEAR(clipped->raw_edge, 0.15, 1e-12);
  EXPECT_NEAR(clipped->edge, 0.13, 1e-12);
  // Kelly: edge / (1 / entry - 1) x 0.35.
  EXPECT_NEAR(clipped->kelly_fraction, 0.13 / (1 / 0.7 - 1) * 0.35, 1e-12);
  EXPECT_DOUBLE_EQ(clipped->fair_price, 0.85);
  EXPECT_EQ(clipped->rationale, "lead [fair clipped 0.95->0.85]");
  EXPECT_EQ(clipped->side, "NO");
  EXPECT_DOUBLE_EQ(clipped->score, 7);

  // Edge 0.25 - 0.02 = 0.23, and b = 1 / 0.60 - 1 = 0.667. Then 0.23 / 0.667 x 0.35 = 0.1207,
  // capped at 0.12.
  s.entry_price = 0.60;  // 0.35 x 0.23 / 0.667 > 0.12: Kelly capped
  EXPECT_DOUBLE_EQ(clip_fair(s, cfg)->kelly_fraction, 0.12);
  // Raw edge 0.85 - 0.84 = 0.01, less 0.02, is below the 0.01 minimum, so the signal is blocked.
  s.entry_price = 0.84;  // edge 0.01 - 0.02 < min
  EXPECT_FALSE(clip_fair(s, cfg));
}

// Two ways to match: the text "Tie" anywhere, case as written (so "Tiebreak"), or a word "tie" in
// any case with whitespace or an end of the text on both sides. So "tie?", "ties" and "Untied" do
// not match.
TEST(TieQuestion, CaseSensitiveTextAndLowerCaseWord) {
  struct Case {
    const char* q;
    bool tie;
  } cases[] = {{"Will Sinner win the Tiebreak?", true},
               {"Tie game at full time?", true},
               {"Will it end in a tie?", false},
               {"Will it end in a tie", true},
               {"TIE or not", true},
               {"Untied favourite", false},
               {"Will the\ttie hold", true},
               {"Boston vs New York", false},
               {"tIe", true},
               {"a tie\nb", true},
               {"  tie  ", true},
               {"ties and tied", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_tie_question(c.q), c.tie) << c.q;
}

// Spaces and case as the C locale has them: ASCII only.
TEST(TieQuestion, TheSpacesAndCaseOfTheCLocale) {
  struct Case {
    const char* q;
    bool tie;
  } cases[] = {{"a\vtie\fb", true},
               {"x\rTiE", true},
               {"tie\xa0"
                "b",
                false},
               {"\xc3\x89tie", false},
               {"t\xc3\xaf"
                "e",
                false},
               {"\xa0tie\xa0", false},
               {"\xef\xbc\xb4ie", false},
               {"tie\x1f", false},
               {"\x1ctie", false}};
  for (const auto& c : cases) EXPECT_EQ(is_tie_question(c.q), c.tie) << c.q;
}

TEST(HarvestStep, IntervalOrThresholdMinusTarget) {
  Config c;
  // With the default settings the step is 5.00.
  EXPECT_DOUBLE_EQ(harvest_step(c), 5.0);
  c.harvest_interval = 2.5;
  EXPECT_DOUBLE_EQ(harvest_step(c), 2.5);
  c.harvest_interval = 0;
  c.harvest_threshold = 100;
  // With no interval the step is the threshold minus the target: 0.01 for a threshold of 100.
  EXPECT_DOUBLE_EQ(harvest_step(c), 0.01);
}

TEST(LiquidityNeed, WantAndRoundedNeed) {
  EXPECT_EQ(liquidity_want(10, 0.90), 11);
  EXPECT_EQ(liquidity_want(0.3, 0.90), 1);
  // Zero price still wants one contract.
  EXPECT_EQ(liquidity_want(10, 0.0), 1);
  // Need is want x factor, rounded half to even: 7.5 gives 8 and 4.5 gives 4.
  EXPECT_EQ(liquidity_need(5, 1.5), 8);  // 7.5 -> 8
  EXPECT_EQ(liquidity_need(3, 1.5), 4);  // 4.5 -> 4 (halves to even)
  EXPECT_EQ(liquidity_need(11, 1.0), 11);
  EXPECT_EQ(liquidity_need(1, 0.1), 1);
}

}  // namespace
}  // namespace quorvane
