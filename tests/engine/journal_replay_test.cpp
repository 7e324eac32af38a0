// A paper engine's start over the files a crash leaves, against the in-process
// fake venue. A tick closes one position and buys two; the files are taken
// while the second buy is out (the state file of before the tick, the
// journal holding the close and the first buy) and after the tick. Each case
// starts an engine on a variant of them: the journal replayed over its state
// file once and folded in at once, a journal that an earlier state write
// already holds left alone, a torn last record ignored, the rows of a buy
// whose transaction was lost written again, a damaged journal kept aside with
// every whole record after the damage replayed, and a record that cannot be
// applied left out with its own change only. After each, the ledger keeps its
// identity: balance, bank and the held positions pay for the start and the
// realised P&L.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNhl = "KXNHLGAME-26MAR01BOSNYR-BOS";
const std::string kNba = "KXNBAGAME-26MAR01LALBOS-LAL";
const std::string kMlb = "KXMLBGAME-26MAR01NYYBOS-NYY";
const std::string kNfl = "KXNFLGAME-26MAR01KCBUF-KC";

std::set<std::string> held(Veltrix& engine) {
  std::lock_guard guard(engine.ledger_mutex());
  std::set<std::string> ids;
  for (const Position& p : engine.state().positions) ids.insert(p.market_id);
  return ids;
}

class JournalReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const Market nhl = kalshi_market(kNhl, 0.98, 0.97);
    const Market nba = kalshi_market(kNba, 0.90, 0.89);
    const Market mlb = kalshi_market(kMlb, 0.90, 0.89);
    f_.scanner->markets = {nhl, nba, mlb};
    f_.signals->by_market = {{kNba, signal_for(nba)}, {kMlb, signal_for(mlb)}};
    Position p = held_position(nhl, "YES", 0.90, 11, now_seconds() - 60);
    p.signal_id = f_.engine->signal_log().log_signal(signal_for(nhl), true, 10.0);
    f_.engine->signal_log().log_open(p.signal_id, p.entry_time);
    f_.add_position(p);
    f_.engine->write_state();
    before_ = read_file(f_.state_path());
    f_.executor->during_call = [&](const std::string& call) {
      if (call == "buy" && f_.executor->buys.size() == 1) journal_mid_ = read_file(journal());
    };
    f_.engine->tick();
    ASSERT_EQ(f_.executor->buys.size(), 2u);
    after_ = read_file(f_.state_path());
    config_ = *f_.engine->config().get();
    f_.engine.reset();
  }

  std::string journal() const { return f_.state_path() + ".journal"; }

  // An engine on the files, as a restart builds it.
  std::unique_ptr<Veltrix> restart() {
    EngineParts parts;
    parts.scanner = std::make_unique<FakeScanner>();
    parts.executor = std::make_shared<FakeExecutor>();
    parts.signals = std::make_unique<FakeSignals>();
    return std::make_unique<Veltrix>(config_, true, std::move(parts));
  }

  FakeEngine f_;
  Config config_;
  std::string before_, journal_mid_, after_;
};

TEST_F(JournalReplay, AStartTakesTheBookingsOnDiskOnceAndKeepsWhatItCannotRead) {
  ASSERT_NE(journal_mid_.find("\"kind\":\"close\""), std::string::npos) << journal_mid_;
  ASSERT_NE(journal_mid_.find("\"kind\":\"buy\""), std::string::npos) << journal_mid_;
  // Header, close, buy: the damage goes before the buy.
  const std::size_t buy_line = journal_mid_.find('\n', journal_mid_.find('\n') + 1) + 1;
  const std::string head = journal_mid_.substr(0, buy_line);
  // Another buy after the first, as the engine would journal it.
  const nlohmann::json nba = nlohmann::json::parse(journal_mid_.substr(buy_line));
  nlohmann::json nfl = nba;
  nfl["position"]["market_id"] = kNfl;
  nfl["position"]["token_id"] = kNfl + "|YES";
  nfl["position"]["signal_id"] = 9999;
  nfl["signal"]["id"] = 9999;
  nfl["signal"]["market_id"] = kNfl;
  nfl["ledger"]["balance"] = nba["ledger"]["balance"].get<double>() -
                             nfl["position"]["cost"].get<double>() -
                             nfl["position"]["entry_fee"].get<double>();
  nlohmann::json broken = nba;  // parses, but its position cannot be read
  broken["position"]["market_id"] = 7;
  const std::string second_buy = nfl.dump() + "\n";
  // balance + bank + held cost and fees - realised P&L, as the state file of
  // before the tick has it.
  const auto identity = [](const BotState& s) {
    double held = 0.0;
    for (const Position& p : s.positions) held += p.cost + p.entry_fee;
    return s.balance + s.bank + held - s.realized_pnl;
  };
  const nlohmann::json start = nlohmann::json::parse(before_);
  double identity_before = start["balance"].get<double>() + start["bank"].get<double>() -
                           start["realized_pnl"].get<double>();
  for (const auto& p : start["open_positions"])
    identity_before += p["cost"].get<double>() + p["entry_fee"].get<double>();
  struct Case {
    const char* what;
    std::string state;
    std::string journal;
    std::function<void(const std::string& db)> also;
    std::set<std::string> held;
    int trades;
    bool replays;
    const char* logged;
  };
  const Case cases[] = {
      {"the journal after its state file",
       before_,
       journal_mid_,
       {},
       {kNba},
       1,
       true,
       "[RESTORE] replayed 2 booking(s) from "},
      {"a journal its state file holds", after_, journal_mid_, {}, {kNba, kMlb}, 1, false, ""},
      {"a torn last record",
       before_,
       journal_mid_.substr(0, journal_mid_.size() - 20),
       {},
       {},
       1,
       true,
       "[RESTORE] ignored the last record of "},
      {"the buy's rows lost with their transaction",
       before_,
       journal_mid_,
       [](const std::string& db) {
         db_exec(
             db,
             "DELETE FROM fills WHERE signal_id IN (SELECT id FROM signals WHERE market_id = '" +
                 kNba + "'); DELETE FROM signals WHERE market_id = '" + kNba + "'");
       },
       {kNba},
       1,
       true,
       "[RESTORE] wrote the signal row and fill row of the buy of "},
      {"a damaged record",
       before_,
       journal_mid_.substr(0, buy_line) + "{\"kind\": garbage}\n" + journal_mid_.substr(buy_line),
       {},
       {kNba},
       1,
       true,
       " is damaged (line 3 is not a whole record)"},
      {"a record that cannot be applied",
       before_,
       head + broken.dump() + "\n" + second_buy,
       {},
       {kNfl},
       1,
       true,
       "[RESTORE] skipped a bad booking of "},
      {"a damaged record that was a buy",
       before_,
       head + "{\"kind\": garbage\n" + second_buy,
       {},
       {kNfl},
       1,
       true,
       "so that it pays for the positions held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(f_.state_path(), c.state);
    write_file(journal(), c.journal);
    if (c.also) c.also(f_.db_path());
    LogCapture log;
    auto engine = restart();
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.dump();
    }
    EXPECT_EQ(log.contains("[RESTORE] replayed"), c.replays) << log.dump();
    EXPECT_EQ(held(*engine), c.held);
    {
      std::lock_guard guard(engine->ledger_mutex());
      const BotState& s = engine->state();
      EXPECT_EQ(s.total_trades, c.trades);
      EXPECT_NEAR(identity(s), identity_before, 1e-3) << c.what;
    }
    // Whatever was replayed is in the state file now; the journal starts over.
    const auto disk = read_state_file(f_.state_path());
    ASSERT_TRUE(disk);
    std::set<std::string> on_disk;
    for (const auto& p : (*disk)["open_positions"]) on_disk.insert(p["market_id"]);
    EXPECT_EQ(on_disk, c.held);
    EXPECT_EQ(read_booking_journal(journal()).records.size(), 0u);
    // Each held position has its open fill row; the close is once in the CSV.
    for (const std::string& market : c.held) {
      EXPECT_EQ(db_rows(f_.db_path(),
                        "SELECT 1 FROM fills f JOIN signals s ON s.id = f.signal_id "
                        "WHERE f.closed_ts IS NULL AND s.market_id = '" +
                            market + "'")
                    .size(),
                1u)
          << market;
    }
    EXPECT_EQ(read_trade_csv(f_.csv_path()).rows.size(), 1u);
  }
  // The damaged journal was kept aside, not overwritten.
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(f_.dir.path())) {
    if (entry.path().filename().string().rfind("state.json.journal.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_NE(read_file(entry.path()).find("garbage"), std::string::npos);
    }
  }
  EXPECT_EQ(aside, 2);
}

}  // namespace
}  // namespace quorvane::testing
