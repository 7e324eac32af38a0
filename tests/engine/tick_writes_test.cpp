// What one tick writes, against the in-process fake venue: a tick that buys
// three times writes each buy to the booking journal before the next order
// (one record each), writes the state file once, at its end, and puts its
// rows in the database together, before that state write, the fill rows of
// its closes included. That state write is not synced: the journal keeps the
// tick's bookings after the header of the state file before, so a restart on
// that file (the new one lost with the machine) still finds them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/booking_journal.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/fake_venue.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

double state_timestamp(FakeEngine& f) {
  return json::parse(read_file(f.state_path()))["timestamp"].get<double>();
}

TEST(TickWrites, ThreeBuysAreJournalledOneByOneAndTheStateFileIsWrittenOnce) {
  FakeEngine f;
  std::vector<Market> markets;
  for (const char* ticker : {"KXNHLGAME-26MAR01BOSNYR-BOS", "KXNBAGAME-26MAR01LALBOS-LAL",
                             "KXMLBGAME-26MAR01NYYBOS-NYY"}) {
    markets.push_back(kalshi_market(ticker, 0.90, 0.89));
    f.signals->by_market[ticker] = signal_for(markets.back());
  }
  f.scanner->markets = markets;
  f.engine->write_state();
  const double before = state_timestamp(f);

  struct AtBuy {
    double state_timestamp;
    std::size_t journalled;
    std::size_t rows;  // entered signal rows another connection sees
  };
  std::vector<AtBuy> seen;
  f.executor->during_call = [&](const std::string& call) {
    if (call != "buy") return;
    seen.push_back({state_timestamp(f),
                    read_booking_journal(f.state_path() + ".journal").records.size(),
                    db_rows(f.db_path(), "SELECT id FROM signals WHERE entered = 1").size()});
  };
  f.engine->tick();

  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("buy " + std::to_string(i + 1));
    EXPECT_EQ(seen[i].state_timestamp, before);  // not rewritten within the tick
    EXPECT_EQ(seen[i].journalled, i);            // each earlier buy durable before this order
    EXPECT_EQ(seen[i].rows, 0u);                 // the rows wait for the tick's one commit
  }
  EXPECT_GT(state_timestamp(f), before);
  EXPECT_EQ(json::parse(read_file(f.state_path()))["open_positions"].size(), 3u);
  EXPECT_EQ(read_booking_journal(f.state_path() + ".journal").records.size(), 0u);
  EXPECT_EQ(db_rows(f.db_path(), "SELECT id FROM fills WHERE closed_ts IS NULL").size(), 3u);
}

TEST(TickWrites, ABusyTicksStateWriteLeavesItsBookingsInTheJournalForTheFileBefore) {
  FakeEngine f;
  std::vector<Market> markets;
  for (const char* ticker : {"KXNHLGAME-26MAR01BOSNYR-BOS", "KXNBAGAME-26MAR01LALBOS-LAL"}) {
    markets.push_back(kalshi_market(ticker, 0.90, 0.89));
    f.signals->by_market[ticker] = signal_for(markets.back());
  }
  f.scanner->markets = markets;
  f.engine->write_state();
  const std::string before = read_file(f.state_path());
  f.engine->tick();
  ASSERT_EQ(f.executor->buys.size(), 2u);

  // The header of the file before, the two buys, the header of the tick's file.
  const std::string journal = read_file(f.state_path() + ".journal");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(journal.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << journal;
  EXPECT_EQ(json::parse(lines[0])["after"], json::parse(before)["timestamp"]);
  EXPECT_EQ(json::parse(lines[1])["kind"], "buy");
  EXPECT_EQ(json::parse(lines[2])["kind"], "buy");
  EXPECT_EQ(json::parse(lines[3])["after"].get<double>(), state_timestamp(f));
  EXPECT_TRUE(read_booking_journal(f.state_path() + ".journal").records.empty());

  // The machine lost the tick's state file: the one before, with the journal.
  const Config config = *f.engine->config().get();
  f.engine.reset();
  write_file(f.state_path(), before);
  EngineParts parts;
  parts.scanner = std::make_unique<FakeScanner>();
  parts.executor = std::make_shared<FakeExecutor>();
  parts.signals = std::make_unique<FakeSignals>();
  Veltrix restarted(config, true, std::move(parts));
  std::lock_guard guard(restarted.ledger_mutex());
  EXPECT_EQ(restarted.state().positions.size(), 2u);
}

TEST(TickWrites, AClosesFillRowIsCommittedWithTheTicksOtherRows) {
  FakeEngine f;
  const Market sold = kalshi_market("KXNHLGAME-26MAR01BOSNYR-BOS", 0.98, 0.97);
  const Market bought = kalshi_market("KXNBAGAME-26MAR01LALBOS-LAL", 0.90, 0.89);
  f.scanner->markets = {sold, bought};
  f.signals->by_market[bought.condition_id] = signal_for(bought);
  Position held = held_position(sold, "YES", 0.90, 11, now_seconds() - 60);
  held.signal_id = f.engine->signal_log().log_signal(signal_for(sold), true, 10.0);
  f.engine->signal_log().log_open(held.signal_id, held.entry_time);
  f.add_position(held);
  f.engine->write_state();

  const std::string closed = "SELECT id FROM fills WHERE closed_ts IS NOT NULL";
  std::size_t closed_at_buy = 99;
  std::string csv_at_buy;
  f.executor->during_call = [&](const std::string& call) {
    if (call != "buy") return;
    closed_at_buy = db_rows(f.db_path(), closed).size();
    csv_at_buy = read_file(f.csv_path());
  };
  f.engine->tick();
  ASSERT_EQ(f.executor->buys.size(), 1u);
  EXPECT_EQ(closed_at_buy, 0u);  // in the tick's transaction, not committed yet
  EXPECT_NE(csv_at_buy.find(sold.condition_id), std::string::npos);  // after the exits' sync
  EXPECT_EQ(db_rows(f.db_path(), closed).size(), 1u);
}

}  // namespace
}  // namespace quorvane::testing
