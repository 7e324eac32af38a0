// The Polymarket executor on paper: why it says it is on paper, what a buy
// and a sell answer and log, and that it offers no optional operation.
#include "engine/venue/polymarket/polymarket_executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "tests/support/log_capture.h"

namespace quorvane::polymarket {
namespace {

using quorvane::testing::LogCapture;

// Sets (or, for nothing, removes) the wallet variables for one test.
class WalletEnv {
 public:
  // Each variable given a value is set with overwrite on, replacing whatever the process held; a
  // nullopt removes it, so the executor sees it as absent rather than empty.
  WalletEnv(std::optional<std::string> key, std::optional<std::string> funder) {
    set("POLY_PRIVATE_KEY", key);
    set("POLY_FUNDER", funder);
  }
  // Both variables are removed whatever they held before, so the next test starts with neither set
  // unless it builds its own WalletEnv.
  ~WalletEnv() {
    ::unsetenv("POLY_PRIVATE_KEY");
    ::unsetenv("POLY_FUNDER");
  }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
};

// Sixty '=' characters, the rule expected above and below the paper banner.
const std::string kRule(60, '=');
const std::string kSecretKey = "0x442a77aeb182667c90dafd2f0d305c2e6a22129ba0f2635227eea0341cc73445";
const std::string kFunder = "0x9fB29AAc15b9A4B7F17c3385939b007540f4d791";

// One wallet setup: name is also the test name, a nullopt key or funder leaves that variable
// unset, and warnings is the exact list of log lines expected while the executor is built.
struct WalletCase {
  const char* name;
  std::optional<std::string> key, funder;
  std::vector<std::string> warnings;
};

void PrintTo(const WalletCase& c, std::ostream* out) { *out << c.name; }

// Expected for each case without a usable pair: no variables, only one of them, or an empty
// funder.
const std::vector<std::string> kPaperBanner = {
    kRule, "PAPER TRADING MODE — no wallet credentials found",
    "Set POLY_PRIVATE_KEY and POLY_FUNDER to trade live", kRule};
// Expected when both variables are set: the credentials are found, yet with no order client the
// executor stays on paper.
const std::vector<std::string> kNoOrderClient = {
    "Polymarket order client is not installed in this build — trading in PAPER mode",
    "There is no Polymarket order client to install: to trade live, run with --platform kalshi"};

class ExecutorWallet : public ::testing::TestWithParam<WalletCase> {};

TEST_P(ExecutorWallet, TradesOnPaperAndSaysWhy) {
  const WalletCase& c = GetParam();
  // The environment and the log capture are in place before the executor is built, because its
  // constructor reads the variables and writes the warnings.
  WalletEnv env(c.key, c.funder);
  SharedConfig config{Config{}};
  LogCapture log;
  OrderExecutor executor(config);
  EXPECT_EQ(log.lines(), c.warnings);
  EXPECT_TRUE(executor.paper_mode());
  EXPECT_EQ(executor.client(), nullptr);
  // The wallet values never reach the log.
  EXPECT_FALSE(log.contains(kSecretKey.substr(2, 16))) << log.dump();
  // Sixteen characters after the leading 0x are enough to catch an echo of either value.
  EXPECT_FALSE(log.contains(kFunder.substr(2, 16))) << log.dump();

  // Without an order client the dry-run switch cannot take it live.
  executor.set_paper_mode(false);
  EXPECT_TRUE(executor.paper_mode());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutorWallet,
    ::testing::Values(WalletCase{"NoVariables", std::nullopt, std::nullopt, kPaperBanner},
                      WalletCase{"KeyWithoutFunder", kSecretKey, std::nullopt, kPaperBanner},
                      WalletCase{"KeyWithEmptyFunder", kSecretKey, "", kPaperBanner},
                      WalletCase{"FunderWithoutKey", std::nullopt, kFunder, kPaperBanner},
                      WalletCase{"BothSet", kSecretKey, kFunder, kNoOrderClient}),
    [](const ::testing::TestParamInfo<WalletCase>& info) { return std::string(info.param.name); });

TEST(PolymarketExecutor, PaperBuyAndSellAnswerAndLogLikeTheExchangeExecutor) {
  WalletEnv env(std::nullopt, std::nullopt);
  SharedConfig config{Config{}};
  OrderExecutor executor(config);

  Signal signal;
  signal.market.condition_id = "0xabc";
  signal.market.question = "Will the Oklahoma City Thunder beat the Houston Rockets tonight?";
  signal.side = "YES";
  signal.entry_price = 0.905;
  signal.edge = 0.0855;
  signal.source = "sports_simple";

  LogCapture log;
  // The times taken around the buy bound the order id, a millisecond time after 'paper-'; flooring
  // before_ms admits an id rounded down to a whole millisecond.
  const double before_ms = now_seconds() * 1000.0;
  const std::optional<BuyFill> fill = executor.buy(signal, 10.0);
  const double after_ms = now_seconds() * 1000.0;
  ASSERT_TRUE(fill);
  // rfind from position 0 checks only the prefix; substr(6) then drops the six characters of
  // 'paper-'.
  ASSERT_EQ(fill->order_id.rfind("paper-", 0), 0u) << fill->order_id;
  const double id_ms = std::stod(fill->order_id.substr(6));
  EXPECT_GE(id_ms, std::floor(before_ms));
  EXPECT_LE(id_ms, after_ms);
  EXPECT_EQ(fill->filled_contracts, 11.0);  // the whole order: floor(10 / 0.905)
  EXPECT_FALSE(fill->average_price);
  // The question is cut to its first 40 characters, ending in a space, before ' @ '; 0.905 shows
  // as 90.5% and the edge 0.0855 as +8.55%.
  EXPECT_TRUE(
      log.has("[PAPER] BUY YES Will the Oklahoma City Thunder beat the  @ 90.5% | $10.00 | "
              "edge:+8.55% | src:sports_simple"))
      << log.dump();

  Position p;
  p.market_id = "0xabc";
  p.question = signal.market.question;
  p.side = "YES";
  p.entry_price = 0.90;
  p.shares = 11;
  p.cost = 9.90;
  // Profit is (0.95 - 0.90) x 11 = 0.55, and 0.55 / 9.90 is about 5.56%, logged as +5.6%.
  const SellFill sold = executor.sell(p, 0.95);
  EXPECT_TRUE(sold.sold);
  EXPECT_EQ(sold.filled_contracts, 11.0);
  EXPECT_TRUE(
      log.has("[PAPER] SELL YES Will the Oklahoma City Thunder beat the  @ 95.0% | P&L: "
              "$+0.55 (+5.6%)"))
      << log.dump();

  // With zero cost the same formula gives (0.80 - 0.90) x 11 = -1.10, the NO side does not flip
  // its sign, and the percentage shows as +0.0%.
  p.cost = 0.0;
  p.side = "NO";
  EXPECT_TRUE(executor.sell(p, 0.80).sold);
  EXPECT_TRUE(
      log.has("[PAPER] SELL NO Will the Oklahoma City Thunder beat the  @ 80.0% | P&L: "
              "$-1.10 (+0.0%)"))
      << log.dump();

  // No live price comes back for a token id, and none of the seven optional venue operations is
  // offered.
  EXPECT_FALSE(executor.get_live_price("7132104567925221259462638553270691275033272857194"));
  for (VenueOp op :
       {VenueOp::kCash, VenueOp::kPositions, VenueOp::kSettlements, VenueOp::kPublicResult,
        VenueOp::kFillableDepth, VenueOp::kOrderHealth, VenueOp::kReloadCredentials}) {
    EXPECT_FALSE(executor.offers(op));
  }
}

}  // namespace
}  // namespace quorvane::polymarket
