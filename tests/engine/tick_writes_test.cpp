// What one tick writes, against the in-process fake venue: a tick that buys
// three times makes each buy durable in the booking journal before the next
// order (one record each), writes the state file once, at its end, and puts
// its rows in the database together, before that state write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/files/booking_journal.h"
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

}  // namespace
}  // namespace quorvane::testing
