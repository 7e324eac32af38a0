// Reconciliation passes driven one at a time, at chosen times, on an engine
// whose Kalshi executor reads the fake exchange with a signed test key: the
// cash step (on whichever platform offers it), the settlement cache's refresh,
// the live settlement money, a position being closed by hand, failing database
// lookups, and the sales that keep a position from being dropped or taken back.
#include "engine/reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "engine/live_settlement.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_executor.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/fakes/test_keys.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

constexpr const char* kKeyId = "reconcile-unit-key";
const std::string kTicker = "KXNHLGAME-26MAR01AAAZZZ-AAA";
const std::string kOther = "KXNHLGAME-26MAR01BBBZZZ-BBB";

struct LiveEngine {
  FakeExchange exchange;
  TempDir dir;
  SharedConfig executor_config;
  std::shared_ptr<KalshiOrderExecutor> executor;
  std::unique_ptr<Veltrix> engine;

  explicit LiveEngine(const std::string& platform = "kalshi") {
    const auto& key = test_rsa_key();
    exchange.set_public_key(key.public_pem, kKeyId);
    Config c = FakeEngine::test_config();
    c.platform = platform;
    c.signal_db_path = (dir.path() / "signals.db").string();
    c.state_json_path = (dir.path() / "state.json").string();
    c.kalshi_host = exchange.base_url();
    executor_config.replace(c);
    auto client = std::make_shared<KalshiClient>(kKeyId, key.private_pem, exchange.base_url());
    executor = std::make_shared<KalshiOrderExecutor>(executor_config, client);
    EngineParts parts;
    parts.scanner = std::make_unique<FakeScanner>();
    parts.executor = executor;
    parts.signals = std::make_unique<FakeSignals>();
    engine = std::make_unique<Veltrix>(c, false, std::move(parts));
  }

  // A reconciler of the engine's ledger, venue and signal log; `selling`
  // says which sales are still out (else the engine's own journalled sells).
  Reconciler reconciler(
      std::function<bool(const std::string&, const std::string&)> selling = nullptr) {
    Veltrix& e = *engine;
    if (!selling) {
      selling = [&e](const std::string& market_id, const std::string& side) {
        return e.sale_unresolved(market_id, side);
      };
    }
    return Reconciler(
        {e.config(), e.ledger_mutex(), e.state(),
         [&e](const std::string& market_id) { return e.is_closing_by_hand(market_id); },
         e.executor(), e.signal_log(), std::move(selling),
         [&e](const Position& held, std::optional<double> price) {
           e.book_found_sale(held, price);
         }});
  }

  void set_ledger(double balance, double bank) {
    std::lock_guard guard(engine->ledger_mutex());
    engine->state().balance = balance;
    engine->state().bank = bank;
  }

  BotState ledger() {
    std::lock_guard guard(engine->ledger_mutex());
    return engine->state();
  }

  // A held position with its signal and open fill row.
  Position hold(const std::string& ticker, const std::string& side, double shares, double cost) {
    Market m = kalshi_market(ticker, 0.5, 0.49, 1000, "Question of " + ticker);
    Signal s = signal_for(m, side);
    Position p = held_position(m, side, cost / shares, shares, now_seconds() - 600);
    p.signal_id = engine->signal_log().log_signal(s, true, cost);
    engine->signal_log().log_open(p.signal_id, p.entry_time);
    std::lock_guard guard(engine->ledger_mutex());
    engine->state().positions.push_back(p);
    return p;
  }
};

struct CashCase {
  const char* name;
  double cash, bank, balance;
  bool startup;
  double expected;
  const char* line;  // "" = no balance line
};

class ReconcileCash : public ::testing::TestWithParam<CashCase> {};

TEST_P(ReconcileCash, BalanceIsTheCashAboveTheBank) {
  const CashCase& c = GetParam();
  LiveEngine f;
  f.exchange.set_balance_cents(static_cast<long long>(c.cash * 100));
  f.set_ledger(c.balance, c.bank);
  LogCapture log;
  f.reconciler().run(now_seconds(), c.startup);
  EXPECT_DOUBLE_EQ(f.ledger().balance, c.expected);
  const int lines = log.count_containing("[RECONCILE] Balance:");
  if (*c.line) {
    EXPECT_TRUE(log.has(c.line)) << log.dump();
  } else {
    EXPECT_EQ(lines, 0) << log.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReconcileCash,
    ::testing::Values(
        CashCase{"SmallDriftIsSilent", 120, 20, 99.8, false, 100.0, ""},
        CashCase{"LargerDriftIsLogged", 120, 20, 95, false, 100.0,
                 "[RECONCILE] Balance: $95.00 → $100.00 (Kalshi cash $120.00 − bank $20.00)"},
        CashCase{"StartupAlwaysLogs", 120, 20, 99.8, true, 100.0,
                 "[RECONCILE] Balance: $99.80 → $100.00 (Kalshi cash $120.00 − bank $20.00)"},
        CashCase{"CashUnderTheBankIsZero", 15, 20, 40, false, 0.0,
                 "[RECONCILE] Balance: $40.00 → $0.00 (Kalshi cash $15.00 − bank $20.00)"}),
    [](const ::testing::TestParamInfo<CashCase>& info) { return std::string(info.param.name); });

// What the venue offers decides, not the name of its platform.
TEST(Reconcile, AVenueThatOffersPositionsIsReconciledWhateverItsPlatformIsCalled) {
  LiveEngine f("polymarket");
  f.exchange.set_balance_cents(12000);
  f.set_ledger(95, 20);
  f.reconciler().run(now_seconds(), false);
  EXPECT_DOUBLE_EQ(f.ledger().balance, 100.0);
  EXPECT_EQ(f.exchange.request_count("/portfolio/positions"), 1);
}

TEST(Reconcile, TheSettlementCacheRefreshesAfterAMinuteOnly) {
  LiveEngine f;
  f.exchange.set_positions(json::array(
      {{{"ticker", kTicker}, {"position_fp", "5.00"}, {"market_exposure_dollars", "2.0000"}}}));
  f.hold(kTicker, "YES", 5, 2.0);
  Reconciler r = f.reconciler();
  const double t0 = now_seconds();
  r.run(t0, true);
  r.run(t0 + 30, false);
  r.run(t0 + 60, false);
  EXPECT_EQ(f.exchange.request_count("/portfolio/settlements"), 1);
  r.run(t0 + 61, false);
  EXPECT_EQ(f.exchange.request_count("/portfolio/settlements"), 2);
  const auto reads = f.exchange.requests("/portfolio/settlements");
  // Two days back from the pass's time.
  EXPECT_EQ(reads.back().param("min_ts"),
            std::to_string(static_cast<long long>(t0 + 61 - Reconciler::kSettlementLookback)));
}

TEST(Reconcile, MissingPositionsReadTheSettlementsOncePerPass) {
  LiveEngine f;
  f.hold(kTicker, "YES", 5, 2.0);
  f.hold(kOther, "NO", 4, 2.0);
  Reconciler r = f.reconciler();
  const double t0 = now_seconds();
  r.run(t0, false);  // fills the cache; both missing: no second read
  EXPECT_EQ(f.exchange.request_count("/portfolio/settlements"), 1);
  r.run(t0 + 5, false);  // cache fresh, results missing: one read for both
  EXPECT_EQ(f.exchange.request_count("/portfolio/settlements"), 2);
  EXPECT_EQ(f.ledger().positions.size(), 2u);
  EXPECT_EQ(f.ledger().positions[0].missing_reconcile_count, 2);
  EXPECT_EQ(f.ledger().positions[1].missing_reconcile_count, 2);
}

TEST(Reconcile, APositionBeingClosedByHandIsLeftAlone) {
  LiveEngine f;
  f.hold(kTicker, "YES", 5, 2.0);
  f.exchange.set_settlements(json::array({{{"ticker", kTicker}, {"market_result", "yes"}}}));
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->mark_closing_by_hand(kTicker);
  }
  Reconciler r = f.reconciler();
  const double t0 = now_seconds();
  r.run(t0, false);
  BotState s = f.ledger();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].missing_reconcile_count, 0);
  EXPECT_EQ(s.total_trades, 0);

  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->unmark_closing_by_hand(kTicker);
  }
  r.run(t0 + 5, false);
  s = f.ledger();
  EXPECT_TRUE(s.positions.empty());
  EXPECT_EQ(s.total_trades, 1);
  EXPECT_EQ(s.wins, 1);
  EXPECT_DOUBLE_EQ(s.realized_pnl, 3.0);
}

TEST(Reconcile, FailingDatabaseLookupsLeaveThePositionUntrackedAndSettlementsStand) {
  LiveEngine f;
  f.hold(kOther, "YES", 5, 2.0);
  f.exchange.set_positions(json::array(
      {{{"ticker", kTicker}, {"position_fp", "5.00"}, {"market_exposure_dollars", "2.0000"}}}));
  f.exchange.set_settlements(json::array({{{"ticker", kOther}, {"market_result", "no"}}}));
  f.engine->signal_log().close();
  LogCapture log;
  f.reconciler().run(now_seconds(), true);
  EXPECT_TRUE(log.contains("[RECONCILE] signal lookup failed: ")) << log.dump();
  EXPECT_TRUE(log.contains("[RECONCILE] Untracked Kalshi position: YES " + kTicker +
                           " 5x @ 0.40 (cost $2.00)"));
  EXPECT_TRUE(log.contains("[RECONCILE] log_close failed for settled position " + kOther + ": "));
  EXPECT_TRUE(log.has("[RECONCILE] Settled NO: YES Question of " + kOther +
                      " shares=5 cost=$2.00 proceeds=$0.00 pnl=$-2.00"));
  EXPECT_TRUE(
      log.has("[RECONCILE] Startup sync complete — local:0 kalshi:1 dropped:0 untracked:1"));
  const BotState s = f.ledger();
  EXPECT_EQ(s.losses, 1);
  EXPECT_DOUBLE_EQ(s.realized_pnl, -2.0);
}

TEST(Reconcile, NothingHappensWithoutAPositionsAnswer) {
  LiveEngine f;
  f.hold(kTicker, "YES", 5, 2.0);
  f.exchange.fail_next("/portfolio/positions", 5, 500);
  f.exchange.set_balance_cents(5000);
  f.set_ledger(80, 0);
  f.reconciler().run(now_seconds(), true);
  const BotState s = f.ledger();
  EXPECT_DOUBLE_EQ(s.balance, 80.0);
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].missing_reconcile_count, 0);
  EXPECT_EQ(f.exchange.request_count("/portfolio/settlements"), 0);
  EXPECT_EQ(f.exchange.request_count("/portfolio/balance"), 0);
}

// A position the exchange no longer shows, at its third miss with no
// settlement read: the market's fills since it opened say whether it was
// sold (its own buy among them is no sale). A sale found is booked once, as a
// resolved sell is: the close with its P&L, its fill row and its CSV row. A
// sale still out, or fills that cannot be read, keep it; otherwise it is
// dropped as before.
TEST(Reconcile, AnOrphanIsDroppedOnlyOnceItsFillsShowNoSale) {
  // One thread reads: the read gate's pauses are skipped, not slept.
  struct SkippedPauses {
    SkippedPauses() {
      kalshi_test_hooks::set_sleeper([](double) {});
    }
    ~SkippedPauses() { kalshi_test_hooks::set_sleeper(nullptr); }
  } skipped;
  struct Case {
    const char* what;
    const char* side;
    int sold;           // contracts of the 10 bought sold afterwards at 0.59
    int booked_before;  // of them, sold by a partial sale the ledger booked
    bool sale_out;      // a sale of it is still out
    int failed_reads;   // fills reads that fail
    int passes;         // reconciliation passes, the third being the third miss
    bool held;          // after them
    std::string logged;
  };
  const Case cases[] = {
      {"sold", "YES", 10, 0, false, 0, 3, false,
       "[RECONCILE] Found the sale of YES Question of " + kTicker +
           " among its fills on Kalshi: booked its close @ 0.59 (P&L $+1.90)"},
      {"sold NO, a buy of YES on the exchange's YES leg", "NO", 10, 0, false, 0, 3, false,
       "booked its close @ 0.59 (P&L $+1.90)"},
      {"sold after a failed fills read", "YES", 10, 0, false, 1, 4, false,
       "— its fills could not be read, checking again next pass"},
      {"its sale is out", "YES", 10, 0, true, 0, 4, true,
       "[RECONCILE] Keeping local position missing on Kalshi (3/3): YES Question of " + kTicker +
           " — its sale is not resolved yet, checking again next pass"},
      {"only part sold", "YES", 4, 0, false, 0, 3, false,
       "[RECONCILE] Dropping orphan local position after 3 misses: YES Question of " + kTicker},
      {"only its partial sale, booked already", "YES", 6, 6, false, 0, 3, false,
       "[RECONCILE] Dropping orphan"},
      {"only its buy", "YES", 0, 0, false, 0, 3, false, "[RECONCILE] Dropping orphan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveEngine f;
    const Position p = f.hold(kTicker, c.side, 10, 4.0);
    // What the exchange filled: the position's buy, then its sale.
    ASSERT_TRUE(f.executor->buy(signal_for(kalshi_market(kTicker, 0.40, 0.39), c.side), 4.0));
    if (c.sold > 0) {
      FakeOrderBehaviour part;
      part.fill = FakeOrderBehaviour::Fill::kPartial;
      part.partial_count = c.sold;
      f.exchange.set_order_behaviour(part);
      f.executor->sell_as(p, 0.60, "sale-1");
    }
    if (c.booked_before) {
      std::lock_guard guard(f.engine->ledger_mutex());
      Position& rest = f.engine->state().positions.front();
      rest.shares -= c.booked_before;
      rest.cost = rest.shares * rest.entry_price;
      rest.partial_sold_shares = c.booked_before;
    }
    if (c.failed_reads) f.exchange.fail_next("/portfolio/fills", c.failed_reads, 500);

    LogCapture log;
    Reconciler r =
        f.reconciler([&](const std::string& market_id, const std::string&) { return c.sale_out; });
    const double t0 = now_seconds();
    for (int pass = 0; pass < c.passes; ++pass) r.run(t0 + 5 * pass, false);
    EXPECT_TRUE(log.contains(c.logged)) << log.dump();

    const BotState s = f.ledger();
    EXPECT_EQ(s.positions.size(), c.held ? 1u : 0u);
    const bool booked = !c.held && c.sold == 10;
    EXPECT_EQ(s.total_trades, booked ? 1 : 0);
    EXPECT_NEAR(s.realized_pnl, booked ? 1.9 : 0.0, 1e-9);
    const auto closed = db_rows(f.engine->signal_log().db_path(),
                                "SELECT close_reason, close_price, pnl FROM fills "
                                "WHERE closed_ts IS NOT NULL");
    if (booked) {
      EXPECT_EQ(closed, (std::vector<Row>{{Veltrix::kFoundSaleReason, "0.59", "1.9"}}));
    } else {
      EXPECT_TRUE(closed.empty());
    }
    const std::filesystem::path csv = f.engine->signal_log().csv_path();
    const auto rows = std::filesystem::exists(csv) ? read_trade_csv(csv).rows
                                                   : std::vector<std::vector<std::string>>{};
    ASSERT_EQ(rows.size(), booked ? 1u : 0u);
    if (booked) {
      EXPECT_EQ(rows[0][1], "live");
      EXPECT_EQ(rows[0][5], c.side);
      EXPECT_EQ(rows[0][10], "0.59");
      EXPECT_EQ(rows[0][16], Veltrix::kFoundSaleReason);
    }
    EXPECT_EQ(f.exchange.request_count("/portfolio/fills") > 0, !c.sale_out);

    // Booked once: a later pass finds nothing more to book.
    r.run(t0 + 5 * c.passes, false);
    EXPECT_EQ(f.ledger().total_trades, booked ? 1 : 0);
  }
}

// An exchange position the engine entered is not taken back while a sale of
// it is still out: the engine could sell it twice.
TEST(Reconcile, AnExchangePositionIsNotTakenBackWhileItsSaleIsOut) {
  LiveEngine f;
  f.exchange.set_positions(json::array(
      {{{"ticker", kTicker}, {"position_fp", "5.00"}, {"market_exposure_dollars", "2.0000"}}}));
  const Position p = f.hold(kTicker, "YES", 5, 2.0);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().positions.clear();
  }
  bool selling = true;
  Reconciler r = f.reconciler([&](const std::string& market_id, const std::string& side) {
    return selling && market_id == kTicker && side == "YES";
  });
  LogCapture log;
  const double t0 = now_seconds();
  r.run(t0, true);
  EXPECT_TRUE(f.ledger().positions.empty());
  EXPECT_TRUE(log.has("[RECONCILE] Not taking back Kalshi position YES " + kTicker +
                      " 5x @ 0.40 (cost $2.00): the engine's sale of it is not resolved yet"))
      << log.dump();
  EXPECT_TRUE(
      log.has("[RECONCILE] Startup sync complete — local:0 kalshi:1 dropped:0 untracked:0"));

  selling = false;
  r.run(t0 + 5, false);
  ASSERT_EQ(f.ledger().positions.size(), 1u);
  EXPECT_EQ(f.ledger().positions[0].signal_id, p.signal_id);
}

TEST(LiveSettlement, MoneyByResult) {
  Position p;
  p.side = "NO";
  p.shares = 10;
  p.cost = 4.0;
  p.entry_price = 0.4;
  p.entry_fee = 0.17;  // never charged again at settlement
  struct Case {
    const char* result;
    const char* reason;
    double proceeds, pnl, close;
  } cases[] = {{"no", "SETTLE_WIN", 10.0, 6.0, 1.0},
               {"YES", "SETTLE_LOSS", 0.0, -4.0, 0.0},
               {"void", "SETTLE_VOID", 4.0, 0.0, 0.4}};
  for (const Case& c : cases) {
    const auto s = live_settlement(p, c.result);
    ASSERT_TRUE(s.has_value()) << c.result;
    EXPECT_EQ(s->reason, c.reason);
    EXPECT_DOUBLE_EQ(s->proceeds, c.proceeds);
    EXPECT_DOUBLE_EQ(s->pnl, c.pnl);
    EXPECT_DOUBLE_EQ(s->pnl_pct, c.pnl / 4.0);
    EXPECT_DOUBLE_EQ(s->close_price, c.close);
  }
  EXPECT_FALSE(live_settlement(p, "pending").has_value());

  BotState state;
  state.balance = 50;
  book_live_settlement(state, *live_settlement(p, "void"));
  EXPECT_EQ(state.total_trades, 1);
  EXPECT_EQ(state.wins + state.losses, 0);
  EXPECT_DOUBLE_EQ(state.balance, 50.0);
  Position free = p;
  free.cost = 0;
  EXPECT_DOUBLE_EQ(live_settlement(free, "no")->pnl_pct, 0.0);
}

}  // namespace
}  // namespace quorvane::testing
