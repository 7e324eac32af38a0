#include "engine/model/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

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

// Counts far past any order still give a finite fee, within a cent of the
// formula (there is no fraction of a cent left to round up at that size).
TEST(KalshiTakerFee, IsFiniteForEveryFiniteCount) {
  for (const double contracts : {1e15, 9007199254740992.0, 1e17, 1e300, 1e303, 1.7e308,
                                 std::numeric_limits<double>::max()}) {
    for (const double price : {0.5, 0.9, 0.01}) {
      const double fee = kalshi_taker_fee(contracts, price);
      const double formula = 0.07 * contracts * price * (1.0 - price);
      EXPECT_TRUE(std::isfinite(fee)) << contracts << " @ " << price;
      EXPECT_NEAR(fee, formula, formula * 1e-12 + 0.01) << contracts << " @ " << price;
    }
  }
}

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
  EXPECT_EQ(s.position_cost(), 20.0);
  EXPECT_EQ(s.total(), 70.0);
  EXPECT_EQ(s.grand_total(), 80.0);
  EXPECT_EQ(s.win_rate(), 0.75);
  EXPECT_EQ(s.per_trade(), 0.5);
}

}  // namespace
}  // namespace quorvane
