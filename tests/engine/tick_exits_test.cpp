// The exit half of a tick against the in-process fake venue: take-profit and
// stop-loss fills, partial sells, paper settlement, ageing and release,
// harvest (and the start line naming its floor), and how the tick shares the
// ledger with request threads.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

// kNba is the id the basketball stop-loss override matches, as
// CategoryStopLossOverrideAppliesToItsCategoryOnly shows, while kNhl falls back to the default
// stop.
const std::string kNhl = "KXNHLGAME-26MAR01BOSNYR-BOS";
const std::string kNba = "KXNBAGAME-26MAR01LALBOS-LAL";
const std::string kOther = "KXNHLGAME-26MAR01TORMTL-TOR";

// A market the scan always shows, so that the tick runs.
Market other_market() { return kalshi_market(kOther, 0.50, 0.49); }

// Opens a signal row and its fill row, as an entry would; returns the signal id.
long long open_fill(FakeEngine& f, const Market& m, double opened) {
  // The signal row is written first so that its id can key the fill row opened at the given time;
  // each close found later in the fills table carries this id in its first column.
  const long long id = f.engine->signal_log().log_signal(signal_for(m), true, 10.0);
  f.engine->signal_log().log_open(id, opened);
  return id;
}

// Builds a YES position entered `age` seconds before now, one minute by default, opens its signal
// and fill rows, and adds it to the fake engine. The returned copy carries the signal id that
// tests compare against fill rows.
Position add_held(FakeEngine& f, const Market& m, double entry, double shares,
                  double entry_fee = 0.0, double age = 60.0) {
  Position p = held_position(m, "YES", entry, shares, now_seconds() - age);
  p.entry_fee = entry_fee;
  p.signal_id = open_fill(f, m, p.entry_time);
  f.add_position(p);
  return p;
}

// Newest event the engine published, read from a snapshot of its event list.
Json last_event(FakeEngine& f) { return f.engine->events().snapshot().back(); }

// Rows come back in insertion order, and tests index their columns as 0 signal id, 1 close reason,
// 2 close price, 3 pnl and 4 pnl_pct.
std::vector<Row> fill_rows(FakeEngine& f) {
  return db_rows(
      f.db_path(),
      "SELECT signal_id, close_reason, close_price, pnl, pnl_pct FROM fills ORDER BY id");
}

// Splits the CSV file on CRLF. A trailing CRLF adds no empty line, so a header plus one trade
// gives 2 lines, and an empty file gives none.
std::vector<std::string> csv_lines(FakeEngine& f) {
  std::vector<std::string> lines;
  const std::string text = read_file(f.csv_path());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // When no CRLF remains, end is npos, so end - start covers the rest of the text and the last
    // piece is kept whole.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// Starts with one empty field and opens a new one at each comma, with no quote handling. So "a,,b"
// gives {"a", "", "b"} and an empty line gives one empty field.
std::vector<std::string> fields(const std::string& csv_line) {
  std::vector<std::string> out(1);
  for (char c : csv_line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(TickExits, TakeProfitAtTheBidPaysBothFees) {
  FakeEngine f;
  // Ask 0.98 and bid 0.97. A realistic paper exit sells at the bid, so the fill price is 0.97.
  const Market m = kalshi_market(kNhl, 0.98, 0.97);
  f.scanner->markets = {m};
  f.set_balance(70.09);
  const Position p = add_held(f, m, 0.90, 11, 0.07);
  LogCapture log;

  f.engine->tick();

  const BotState s = f.state();
  EXPECT_TRUE(s.positions.empty());
  // Exit: 0.97 x 11 = 10.67, less an exit fee of 0.03. Pnl: 10.67 - 0.03 - 9.90 cost - 0.07 entry
  // fee = 0.67.
  EXPECT_NEAR(s.balance, 70.09 + 0.97 * 11 - 0.03, 1e-9);
  EXPECT_NEAR(s.realized_pnl, 0.67, 1e-9);
  EXPECT_EQ(s.total_trades, 1);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.losses, 0);
  ASSERT_EQ(f.executor->sells.size(), 1u);
  EXPECT_DOUBLE_EQ(f.executor->sells[0].price, 0.97);
  // The log line cuts the question to 35 characters. Its percent is 0.67 / 9.90 cost, which is
  // 6.8%.
  EXPECT_TRUE(
      log.has("  ✅ TP: " + m.question.substr(0, 35) + " | P&L: $+0.67 (+6.8%) src:test_source"))
      << ::testing::PrintToString(log.lines());

  const Json e = last_event(f);
  EXPECT_EQ(e["kind"], "tp");
  EXPECT_EQ(e["text"], "TP: YES " + m.question);
  EXPECT_DOUBLE_EQ(e["pnl"].get<double>(), 0.67);
  // 0.67 / 9.90 = 0.06768. The event carries it at four places as 0.0677.
  EXPECT_DOUBLE_EQ(e["pnl_pct"].get<double>(), 0.0677);

  const auto rows = fill_rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(p.signal_id));
  EXPECT_EQ(rows[0][1], "TP");
  EXPECT_DOUBLE_EQ(std::stod(rows[0][2]), 0.97);
  EXPECT_NEAR(std::stod(rows[0][3]), 0.67, 1e-9);

  const auto lines = csv_lines(f);
  // The header line plus one row for this single close.
  ASSERT_EQ(lines.size(), 2u);
  const auto row = fields(lines[1]);
  // In the CSV row, field 3 is the market id, 10 the exit price, 11 the shares, 14 the pnl and 16
  // the close reason.
  ASSERT_EQ(row.size(), 17u);
  EXPECT_EQ(row[3], kNhl);
  EXPECT_EQ(row[10], "0.97");
  EXPECT_EQ(row[11], "11");
  EXPECT_EQ(row[14], "0.67");
  EXPECT_EQ(row[16], "TP");
}

TEST(TickExits, RealisticFillsAtAnAskOfNinety) {
  struct Case {
    double bid;
    bool sold;
    double sell_price;
  } cases[] = {{0.89, true, 0.89}, {0.88, false, 0.0}, {0.0, true, 0.90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bid);
    FakeEngine f;
    const Market m = kalshi_market(kNhl, 0.90, c.bid);
    f.scanner->markets = {m};
    add_held(f, m, 0.80, 10);
    f.engine->tick();
    ASSERT_EQ(f.executor->sells.size(), c.sold ? 1u : 0u);
    const BotState s = f.state();
    if (c.sold) {
      EXPECT_DOUBLE_EQ(f.executor->sells[0].price, c.sell_price);
      EXPECT_TRUE(s.positions.empty());
    } else {
      ASSERT_EQ(s.positions.size(), 1u);
      // Even without a sale the tick records the ask as the last price and counts no trade.
      EXPECT_DOUBLE_EQ(s.positions[0].last_price, 0.90);
      EXPECT_EQ(s.total_trades, 0);
    }
  }
}

TEST(TickExits, TakeProfitEatenByFeesCountsALossAndRecordsAClose) {
  FakeEngine f;
  const Market m = kalshi_market(kNhl, 0.52, 0.52);
  f.scanner->markets = {m};
  add_held(f, m, 0.50, 10, 0.09);
  f.engine->tick();
  const BotState s = f.state();
  EXPECT_EQ(s.losses, 1);
  EXPECT_EQ(s.wins, 0);
  // Entry 5.00 plus a 0.09 fee, exit 5.20 less an 0.18 fee, so pnl is -0.07. The exit is still a
  // take-profit by price, so the text starts "TP: ", but the negative pnl makes it a loss with
  // event kind "close".
  EXPECT_NEAR(s.realized_pnl, -0.07, 1e-9);
  const Json e = last_event(f);
  EXPECT_EQ(e["kind"], "close");
  EXPECT_EQ(e["text"].get<std::string>().rfind("TP: ", 0), 0u);
}

TEST(TickExits, PlainPaperStopLossIsCappedAndCoolsTheMarketDown) {
  Config c = FakeEngine::test_config();
  c.paper_realistic_fills = false;
  FakeEngine f(c);
  const Market m = kalshi_market(kNhl, 0.35, 0.34);
  // other_market keeps the scan showing more than the held market.
  f.scanner->markets = {m, other_market()};
  add_held(f, m, 0.50, 20);
  const double before = now_seconds();
  f.engine->tick();
  ASSERT_EQ(f.executor->sells.size(), 1u);
  // The price of 0.35 would lose 3.00 on a cost of 10. The loss is capped at 0.04 x 10 = 0.40,
  // which puts the sell price at 0.50 - 0.40 / 20 = 0.48.
  EXPECT_NEAR(f.executor->sells[0].price, 0.48, 1e-12);
  const BotState s = f.state();
  EXPECT_NEAR(s.realized_pnl, -0.40, 1e-12);
  // The test balance starts at 100 without the cost deducted, so the 9.60 proceeds land on top of
  // it.
  EXPECT_NEAR(s.balance, 100 + 10 - 0.40, 1e-9);
  EXPECT_EQ(s.losses, 1);
  ASSERT_EQ(s.cooldowns.count(kNhl), 1u);
  // Cooldown ends at least an hour after the moment just before the tick.
  EXPECT_GE(s.cooldowns.at(kNhl), before + 3600);
  EXPECT_EQ(last_event(f)["kind"], "sl");
  EXPECT_DOUBLE_EQ(last_event(f)["pnl_pct"].get<double>(), -0.04);
}

TEST(TickExits, CategoryStopLossOverrideAppliesToItsCategoryOnly) {
  Config c = FakeEngine::test_config();
  c.sl_pct_overrides = {{"basketball", 0.20}};
  c.paper_realistic_fills = false;
  FakeEngine f(c);
  const Market nba = kalshi_market(kNba, 0.45, 0.45);
  const Market nhl = kalshi_market(kNhl, 0.45, 0.45);
  f.scanner->markets = {nba, nhl};
  // Both positions are down 10%. Only the NHL one passes its stop, so the basketball position is
  // the one that stays.
  add_held(f, nba, 0.50, 20);  // -10%: inside the basketball stop
  add_held(f, nhl, 0.50, 20);  // -10%: beyond the default 4%
  f.engine->tick();
  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].market_id, kNba);
  EXPECT_EQ(s.losses, 1);
}

TEST(TickExits, PriceFallsBackToTheLivePriceAndOtherwiseSkips) {
  FakeEngine f;
  f.executor->paper = false;
  // Zero for both ask and bid, so the tick must ask the venue for a live price.
  Market priced_zero = kalshi_market(kNhl, 0.0, 0.0);  // a scan price of 0 counts as missing
  f.scanner->markets = {priced_zero, other_market()};
  add_held(f, priced_zero, 0.50, 10);
  const Market unseen = kalshi_market(kNba, 0.60, 0.60);
  // This market is not in the scan and has no live price set, so the tick reads a price, gets
  // none, and leaves the position alone.
  Position kept = add_held(f, unseen, 0.50, 10);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // Sets the last price of the position added last (unseen) so the test can check the skipped
    // position keeps it.
    f.engine->state().positions.back().last_price = 0.42;
  }
  f.executor->live_prices[priced_zero.token_id_yes] = 0.60;

  f.engine->tick();

  // Live prices are read in position order: first the zero-priced scanned market, then the unseen
  // one.
  EXPECT_EQ(f.executor->live_price_reads,
            (std::vector<std::string>{priced_zero.token_id_yes, unseen.token_id_yes}));
  ASSERT_EQ(f.executor->sells.size(), 1u);
  // In live mode the sell goes at the price found, 0.60, which is 20% over the 0.50 entry.
  EXPECT_DOUBLE_EQ(f.executor->sells[0].price, 0.60);  // live: the price unchanged
  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].market_id, kept.market_id);
  EXPECT_DOUBLE_EQ(s.positions[0].last_price, 0.42);
}

TEST(TickExits, UnfilledSellKeepsThePositionForTheNextTick) {
  FakeEngine f;
  f.executor->paper = false;
  const Market m = kalshi_market(kNhl, 0.60, 0.59);
  f.scanner->markets = {m};
  add_held(f, m, 0.50, 10);
  // One scripted sell that fills nothing. Once the script is used up, the next sell closes the
  // position, as the second tick shows.
  f.executor->sell_script = {SellFill{false, 0.0, std::nullopt}};
  f.engine->tick();
  EXPECT_EQ(f.state().positions.size(), 1u);
  // An unfilled sell moves no money.
  EXPECT_DOUBLE_EQ(f.state().balance, 100.0);
  f.engine->tick();
  EXPECT_EQ(f.executor->sells.size(), 2u);
  EXPECT_TRUE(f.state().positions.empty());
}

TEST(TickExits, PartialSellShrinksThePositionAndBooksItsPartAtOnce) {
  FakeEngine f;
  f.executor->paper = false;
  const Market m = kalshi_market(kNhl, 0.60, 0.59);
  f.scanner->markets = {m};
  const Position p = add_held(f, m, 0.50, 10);
  // Four of ten shares fill at 0.61, bringing in 2.44 with a pnl of 2.44 - 4 x 0.50 = 0.44.
  f.executor->sell_script = {SellFill{false, 4.0, 0.61}};

  f.engine->tick();
  BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_DOUBLE_EQ(s.positions[0].shares, 6);
  // Cost shrinks in proportion: 6 of 10 shares of 5.00 is 3.00.
  EXPECT_NEAR(s.positions[0].cost, 3.0, 1e-12);
  EXPECT_NEAR(s.balance, 100 + 2.44, 1e-9);
  EXPECT_NEAR(s.realized_pnl, 0.44, 1e-9);
  // The partial pnl is booked to the balance and realized pnl at once, but the trade is not
  // counted until the position is gone.
  EXPECT_EQ(s.total_trades, 0);

  f.engine->tick();  // the rest sells at 0.60
  ASSERT_EQ(f.executor->sells.size(), 2u);
  EXPECT_DOUBLE_EQ(f.executor->sells[1].position.shares, 6);
  s = f.state();
  EXPECT_TRUE(s.positions.empty());
  // The rest brings in 6 x 0.60 = 3.60, for a pnl of 0.60, so the whole trade's pnl is 0.44 + 0.60
  // = 1.04.
  EXPECT_NEAR(s.balance, 100 + 2.44 + 3.6, 1e-9);
  EXPECT_NEAR(s.realized_pnl, 1.04, 1e-9);
  EXPECT_EQ(s.total_trades, 1);
  EXPECT_EQ(s.wins, 1);

  const auto rows = fill_rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::to_string(p.signal_id));
  EXPECT_NEAR(std::stod(rows[0][3]), 1.04, 1e-9);
  // The percent is over the cost of the whole trade, 5.0, not the 3.0 left before the last sale.
  EXPECT_NEAR(std::stod(rows[0][4]), 1.04 / 5.0, 1e-9);
  const auto row = fields(csv_lines(f).back());
  EXPECT_EQ(row[11], "10");    // shares of the whole trade
  EXPECT_EQ(row[12], "5.0");   // its cost
  EXPECT_EQ(row[13], "6.04");  // everything the sales brought in
  EXPECT_EQ(row[14], "1.04");
  EXPECT_DOUBLE_EQ(last_event(f)["pnl"].get<double>(), 1.04);
}

TEST(TickSettlement, PublicResultsSettlePaperPositions) {
  FakeEngine f;
  f.scanner->markets = {other_market()};
  // Three positions not in the scan, each settled by the public result scripted for its condition
  // id.
  const Market yes = kalshi_market("KXNHLGAME-26MAR01AAABBB-AAA", 0.9, 0.89);
  const Market no = kalshi_market("KXNHLGAME-26MAR01CCCDDD-CCC", 0.9, 0.89);
  const Market voided = kalshi_market("KXNHLGAME-26MAR01EEEFFF-EEE", 0.9, 0.89);
  for (const Market& m : {yes, no, voided}) add_held(f, m, 0.90, 11, 0.07);
  f.set_balance(70.09);
  f.executor->public_results = {
      {yes.condition_id, "yes"}, {no.condition_id, "no"}, {voided.condition_id, "void"}};
  LogCapture log;

  f.engine->tick();

  const BotState s = f.state();
  EXPECT_TRUE(s.positions.empty());
  // Each position cost 9.90 plus a 0.07 fee. A win pays 11 x 1.0, a loss pays 0, and a void
  // refunds 9.90 + 0.07 = 9.97.
  EXPECT_NEAR(s.balance, 70.09 + 11.0 + 0.0 + 9.97, 1e-9);
  EXPECT_NEAR(s.realized_pnl, 1.03 - 9.97, 1e-9);
  // The void counts toward total trades but neither as a win nor as a loss.
  EXPECT_EQ(s.total_trades, 3);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.losses, 1);

  const auto rows = fill_rows(f);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "SETTLE_WIN");
  EXPECT_DOUBLE_EQ(std::stod(rows[0][2]), 1.0);
  EXPECT_EQ(rows[1][1], "SETTLE_LOSS");
  EXPECT_NEAR(std::stod(rows[1][3]), -9.97, 1e-9);
  EXPECT_EQ(rows[2][1], "SETTLE_VOID");
  EXPECT_DOUBLE_EQ(std::stod(rows[2][2]), 0.90);
  EXPECT_DOUBLE_EQ(std::stod(rows[2][3]), 0.0);

  const auto events = f.engine->events().snapshot();
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"]);
  // Settlement events take the exit kinds: a win is "tp", a loss "close", and a void "release".
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 3, kinds.end()),
            (std::vector<std::string>{"tp", "close", "release"}));
  EXPECT_EQ(events.back()["text"], "SETTLE_VOID: YES " + voided.question);
  EXPECT_TRUE(log.has("  ➡ SETTLE_VOID: " + voided.question.substr(0, 35) +
                      " | P&L: $+0.00 (+0.0%) [paper public settle]"));
  // The loss percent is -9.97 / 9.90 cost, which is -100.7%.
  EXPECT_TRUE(log.has("  ❌ SETTLE_LOSS: " + no.question.substr(0, 35) +
                      " | P&L: $-9.97 (-100.7%) [paper public settle]"));
}

TEST(TickSettlement, PublicChecksOfAPositionAreAMinuteApart) {
  FakeEngine f;
  f.scanner->markets = {other_market()};
  const Market m = kalshi_market(kNhl, 0.9, 0.89);
  add_held(f, m, 0.90, 11);
  f.engine->tick();
  f.engine->tick();
  f.engine->tick();
  // The first tick checked and found no result. The next two fell inside the minute, so they made
  // no new check.
  EXPECT_EQ(f.executor->result_checks.size(), 1u);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    auto& p = f.engine->state().positions[0];
    // 59 seconds after the last check: still too soon.
    p.last_result_check_ts -= 59.0;
  }
  f.engine->tick();
  EXPECT_EQ(f.executor->result_checks.size(), 1u);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // A full 60 seconds now, so this tick checks again, finds "yes" and settles.
    f.engine->state().positions[0].last_result_check_ts -= 1.0;
  }
  f.executor->public_results[kNhl] = "yes";
  f.engine->tick();
  EXPECT_EQ(f.executor->result_checks.size(), 2u);
  EXPECT_TRUE(f.state().positions.empty());
}

TEST(TickSettlement, AgeingAndReleaseBySettlementSource) {
  struct Case {
    const char* name;
    std::string platform;
    bool paper;
    std::set<VenueOp> ops;
    double stale_s, age_s;
    // Case fields: stale_s is seconds since the position was last seen in a scan, age_s is seconds
    // since entry, and an empty reason means the position stays.
    std::string reason;  // empty: stays
  } cases[] = {
      {"kalshi paper: unseen for hours stays",
       "kalshi",
       true,
       {VenueOp::kPublicResult},
       7200,
       7200,
       ""},
      {"kalshi paper: released at max hold",
       "kalshi",
       true,
       {VenueOp::kPublicResult},
       100,
       21600,
       "AGE"},
      {"kalshi live with settlements stays",
       "kalshi",
       false,
       {VenueOp::kSettlements},
       7200,
       7200,
       ""},
      {"kalshi without a result source", "kalshi", true, {}, 1800, 1800, "RELEASE"},
      // The venue's offers decide, whatever its platform's name.
      {"another venue with public results: unseen for hours stays",
       "polymarket",
       true,
       {VenueOp::kPublicResult},
       7200,
       7200,
       ""},
      {"another venue live with settlements stays",
       "polymarket",
       false,
       {VenueOp::kSettlements},
       7200,
       7200,
       ""},
      {"polymarket stale", "polymarket", true, {}, 1800, 1800, "RELEASE"},
      {"polymarket just under stale", "polymarket", true, {}, 1790, 1790, ""},
      {"polymarket aged", "polymarket", true, {}, 100, 21600, "AGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = FakeEngine::test_config();
    cfg.platform = c.platform;
    FakeEngine f(cfg);
    f.executor->paper = c.paper;
    f.executor->ops = c.ops;
    f.scanner->markets = {other_market()};
    const Market m = kalshi_market(kNhl, 0.9, 0.89);
    Position p = held_position(m, "YES", 0.90, 11, now_seconds() - c.age_s);
    // Unseen for stale_s seconds, since other_market is the only market scanned.
    p.last_seen_ts = now_seconds() - c.stale_s;
    p.entry_fee = 0.07;
    p.signal_id = open_fill(f, m, p.entry_time);
    f.add_position(p);
    LogCapture log;

    f.engine->tick();

    const BotState s = f.state();
    EXPECT_EQ(s.total_trades, 0);
    EXPECT_EQ(s.wins + s.losses, 0);
    if (c.reason.empty()) {
      EXPECT_EQ(s.positions.size(), 1u);
      EXPECT_DOUBLE_EQ(s.balance, 100.0);
      continue;
    }
    EXPECT_TRUE(s.positions.empty());
    // A release refunds 0.90 x 11 = 9.9 and books no trade, win or loss.
    EXPECT_NEAR(s.balance, 100.0 + 9.9, 1e-9);  // the cost, not the entry fee
    const auto rows = fill_rows(f);
    EXPECT_EQ(rows[0][1], c.reason);
    // The close price of a release is the entry price.
    EXPECT_DOUBLE_EQ(std::stod(rows[0][2]), 0.90);
    const Json e = last_event(f);
    EXPECT_EQ(e["kind"], "release");
    EXPECT_EQ(e["reason"], c.reason);
    EXPECT_EQ(e["text"], "RELEASE: YES " + m.question);
    // Age and staleness are logged in whole minutes, e.g. 21600 s as 360m and 100 s as 1m.
    EXPECT_TRUE(log.has("  ♻ RELEASE: " + m.question.substr(0, 35) + " | slot freed (age " +
                        std::to_string(static_cast<int>(c.age_s / 60)) + "m, stale " +
                        std::to_string(static_cast<int>(c.stale_s / 60)) + "m, reason " + c.reason +
                        ")"))
        << ::testing::PrintToString(log.lines());
  }
}

TEST(TickSettlement, AScannedPositionIsMarkedSeen) {
  FakeEngine f;
  const Market m = kalshi_market(kNhl, 0.9, 0.89);
  f.scanner->markets = {m};
  add_held(f, m, 0.90, 11, 0.0, 30000);  // past max hold, but in the scan: never aged out
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // An old last-seen time, so the test can see the scan refresh it.
    f.engine->state().positions[0].last_seen_ts = 1.0;
  }
  const double before = now_seconds();
  f.engine->tick();
  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_GE(s.positions[0].last_seen_ts, before);
  // A position seen in the scan needs no public result check.
  EXPECT_TRUE(f.executor->result_checks.empty());
}

TEST(TickHarvest, StepsOverSeveralTicks) {
  FakeEngine f;
  // Paused, so the tick enters nothing and only the exit half and the harvest run.
  f.engine->paused() = true;
  f.scanner->markets = {other_market()};
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().realized_pnl = 12.0;
  }
  LogCapture log;
  f.engine->tick();
  BotState s = f.state();
  // With the default step of 5.00, a realized pnl of 12 makes two steps: 10 moved from the balance
  // of 100 into the bank.
  EXPECT_EQ(s.harvests, 2);
  EXPECT_DOUBLE_EQ(s.bank, 10.0);
  EXPECT_DOUBLE_EQ(s.balance, 90.0);
  EXPECT_TRUE(log.has("💰 HARVEST #2: $5.00 banked (Total bank: $10.00)"));
  const Json e = last_event(f);
  EXPECT_EQ(e["kind"], "harvest");
  EXPECT_EQ(e["text"], "Harvest #2: $5.00 banked");
  EXPECT_DOUBLE_EQ(e["total_bank"].get<double>(), 10.0);

  f.engine->tick();  // nothing new earned
  EXPECT_EQ(f.state().harvests, 2);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().realized_pnl = 15.0;
  }
  f.engine->tick();
  // 15 allows a third step of 5.
  EXPECT_EQ(f.state().harvests, 3);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // Dropping below the banked amount undoes no harvest and returns nothing to the balance.
    f.engine->state().realized_pnl = 4.0;  // a loss takes nothing back
  }
  f.engine->tick();
  s = f.state();
  EXPECT_EQ(s.harvests, 3);
  EXPECT_DOUBLE_EQ(s.bank, 15.0);
  EXPECT_DOUBLE_EQ(s.balance, 85.0);
}

// A fortune earned at once (a huge take-profit) is banked a bounded number of
// steps a tick, so the tick ends and the count never overflows.
TEST(TickHarvest, AFortuneIsBankedABoundedNumberOfStepsATick) {
  FakeEngine f;
  f.engine->paused() = true;
  f.scanner->markets = {other_market()};
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().realized_pnl = 1e15;
    f.engine->state().balance = 1e15;
  }
  f.engine->tick();
  const int first = f.state().harvests;
  EXPECT_GT(first, 0);
  // At most 100 steps in one tick.
  EXPECT_LE(first, 100);
  f.engine->tick();
  const BotState s = f.state();
  // Each tick banks the same bounded count, and every step is 5.00.
  EXPECT_EQ(s.harvests, 2 * first);
  EXPECT_DOUBLE_EQ(s.bank, 5.0 * s.harvests);

  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // One below the largest int. Two more ticks must stop at the maximum, not wrap around.
    f.engine->state().harvests = std::numeric_limits<int>::max() - 1;
  }
  f.engine->tick();
  f.engine->tick();
  EXPECT_EQ(f.state().harvests, std::numeric_limits<int>::max());
}

TEST(TickHarvest, NeedsTheBalanceAndTheSwitch) {
  for (bool enabled : {true, false}) {
    Config c = FakeEngine::test_config();
    c.harvest_enabled = enabled;
    FakeEngine f(c);
    f.engine->paused() = true;
    f.scanner->markets = {other_market()};
    {
      std::lock_guard guard(f.engine->ledger_mutex());
      f.engine->state().realized_pnl = 12.0;
      // The enabled case has 4.00, less than one 5.00 step, and the disabled case has plenty.
      // Neither harvests.
      f.engine->state().balance = enabled ? 4.0 : 100.0;
    }
    f.engine->tick();
    EXPECT_EQ(f.state().harvests, 0);
    EXPECT_DOUBLE_EQ(f.state().bank, 0.0);
  }
}

// The start lines name the real harvest floor when the venue offers its cash,
// whatever the platform is called.
TEST(TickHarvest, TheStartLinesNameTheRealFloorWhenTheVenueOffersCash) {
  const struct {
    std::string platform;
    std::set<VenueOp> ops;
    bool real_floor;
  } cases[] = {
      {"kalshi", {VenueOp::kCash}, true},
      {"polymarket", {VenueOp::kCash}, true},
      {"kalshi", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + (c.real_floor ? " with cash" : " without cash"));
    Config cfg = FakeEngine::test_config();
    cfg.platform = c.platform;
    FakeEngine f(cfg);
    f.executor->ops = c.ops;
    LogCapture log;
    // Runs the engine loop until its start lines reach "State file: ", then stops it and joins the
    // thread before checking the log.
    std::thread loop([&] { f.engine->run(); });
    const bool started = eventually([&] { return log.contains("State file: "); });
    f.engine->request_stop();
    loop.join();
    // Fails here, with the whole log printed, if the loop never reached its start lines.
    ASSERT_TRUE(started) << log.dump();
    // The REAL-floor line appears exactly when the venue offers kCash. The Kalshi wording shows up
    // even on another platform.
    EXPECT_EQ(log.has("Harvest floor: REAL — banked $ protected via Kalshi cash check"),
              c.real_floor)
        << log.dump();
  }
}

// Another thread's view of the ledger lock during each venue call.
TEST(TickLocking, NoVenueCallHoldsTheLedgerLockAndChangesMeanwhileStand) {
  Config c = FakeEngine::test_config();
  c.liquidity_gate_enabled = true;
  FakeEngine f(c);
  // These offers make the tick call public_result, depth and cash too, so that every venue call is
  // seen.
  f.executor->ops = {VenueOp::kPublicResult, VenueOp::kFillableDepth, VenueOp::kCash};
  f.executor->cash = 1000.0;
  f.executor->depth = 1000.0;
  const Market tp = kalshi_market(kNhl, 0.60, 0.60);
  // Not scanned, so the tick reads its live price and checks its public result.
  const Market gone = kalshi_market(kNba, 0.60, 0.60);  // not scanned: live price, result
  const Market fresh = kalshi_market(kOther, 0.90, 0.89);
  f.scanner->markets = {tp, fresh};
  add_held(f, tp, 0.50, 10);
  add_held(f, gone, 0.50, 10);
  f.signals->by_market[fresh.condition_id] = signal_for(fresh);

  // The callback joins its thread before returning, so each entry is written before that venue
  // call proceeds.
  std::map<std::string, bool> got_lock;
  int deposits = 0;
  f.executor->during_call = [&](const std::string& call) {
    std::thread other([&] {
      const bool got = f.engine->ledger_mutex().try_lock();
      got_lock[call] = got;
      if (got) {
        // A deposit made during a venue call must survive in the final balance. The tick must not
        // overwrite the ledger with values taken before the call.
        f.engine->state().balance += 1.0;  // a deposit made meanwhile
        ++deposits;
        f.engine->ledger_mutex().unlock();
      }
    });
    other.join();
  };

  // Live take-profit at 0.60 on 10 shares, less the taker fee.
  const double tp_proceeds = 0.60 * 10 - kalshi_taker_fee(10, 0.60);
  // The fresh signal buys 11 contracts at 0.90 with a 0.07 fee.
  const double buy_outlay = 11 * 0.90 + 0.07;
  f.engine->tick();

  for (const char* call : {"live_price", "sell", "public_result", "cash", "depth", "buy"}) {
    ASSERT_EQ(got_lock.count(call), 1u) << call;
    EXPECT_TRUE(got_lock[call]) << call;
  }
  EXPECT_NEAR(f.state().balance, 100.0 + tp_proceeds - buy_outlay + deposits, 1e-9);
}

TEST(TickLocking, PositionsClosedByHandAreLeftAlone) {
  FakeEngine f;
  const Market tp = kalshi_market(kNhl, 0.98, 0.98);
  const Market old = kalshi_market(kNba, 0.5, 0.5);
  f.scanner->markets = {tp, other_market()};
  add_held(f, tp, 0.50, 10);
  add_held(f, old, 0.50, 10, 0.0, 30000);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    // Marked under the ledger lock, as the tick itself reads the marks.
    f.engine->mark_closing_by_hand(kNhl);
    f.engine->mark_closing_by_hand(kNba);
  }
  f.engine->tick();
  EXPECT_TRUE(f.executor->sells.empty());
  EXPECT_TRUE(f.executor->result_checks.empty());
  const BotState s = f.state();
  EXPECT_EQ(s.positions.size(), 2u);
  // Positions marked as closing by hand are not even priced, so last_price stays at its starting
  // 0.
  EXPECT_DOUBLE_EQ(s.positions[0].last_price, 0.0);
  EXPECT_DOUBLE_EQ(s.balance, 100.0);
}

TEST(TickLocking, APositionClosedByHandDuringTheResultCheckIsNotSettledAgain) {
  FakeEngine f;
  f.scanner->markets = {other_market()};
  const Market m = kalshi_market(kNhl, 0.9, 0.89);
  add_held(f, m, 0.90, 11);
  f.executor->public_results[kNhl] = "yes";
  f.executor->during_call = [&](const std::string& call) {
    if (call != "public_result") return;
    std::thread other([&] {
      std::lock_guard guard(f.engine->ledger_mutex());
      // The position vanishes while the venue is asked for its result. The tick must find it gone
      // after the call and book nothing.
      f.engine->state().positions.clear();  // the manual close took it
    });
    other.join();
  };
  f.engine->tick();
  const BotState s = f.state();
  EXPECT_EQ(s.total_trades, 0);
  EXPECT_DOUBLE_EQ(s.balance, 100.0);
}

TEST(TickLocking, ASellInFlightIsMarkedSoAManualCloseKeepsOff) {
  FakeEngine f;
  const Market m = kalshi_market(kNhl, 0.98, 0.98);
  f.scanner->markets = {m};
  add_held(f, m, 0.50, 10);
  std::atomic<bool> marked{false};
  f.executor->during_call = [&](const std::string& call) {
    if (call != "sell") return;
    std::thread other([&] {
      std::lock_guard guard(f.engine->ledger_mutex());
      // Read under the ledger lock while the sell is in flight: the tick has marked the market so
      // that a manual close stays off it.
      marked = f.engine->is_closing_by_hand(kNhl);
    });
    other.join();
  };
  f.engine->tick();
  EXPECT_TRUE(marked);
  std::lock_guard guard(f.engine->ledger_mutex());
  // The mark is cleared once the tick's sell is done.
  EXPECT_FALSE(f.engine->is_closing_by_hand(kNhl));
}

}  // namespace
}  // namespace quorvane::testing
