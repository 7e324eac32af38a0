// A live sell that a crash left out, against the in-process fake venue: the
// files are taken as they are while the take-profit's sell is out (the sell
// journalled, its outcome not), and engines started on them ask the venue
// what became of the order and book each outcome exactly once, before the
// tick trades.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNhl = "KXNHLGAME-26MAR01BOSNYR-BOS";

// A live venue that can be asked what became of an order, from a script.
class LookupExecutor : public FakeExecutor {
 public:
  LookupExecutor() {
    paper = false;
    ops = {VenueOp::kOrderLookup};
  }
  std::deque<std::optional<OrderOutcome>> outcomes;  // answered front first; then nothing
  std::vector<std::string> sent_ids;                 // client order ids of the sells
  std::vector<std::string> asked;                    // client order ids asked about

  SellFill sell_as(const Position& position, double price, const std::string& id) override {
    sent_ids.push_back(id);
    return sell(position, price);
  }
  std::optional<OrderOutcome> order_outcome(const std::string&, const std::string&,
                                            const std::string& id, double) override {
    asked.push_back(id);
    if (outcomes.empty()) return std::nullopt;
    auto answer = outcomes.front();
    outcomes.pop_front();
    return answer;
  }
};

// An engine on the files of `dir`, trading on `market`.
struct Engine {
  FakeScanner* scanner = nullptr;
  std::shared_ptr<LookupExecutor> executor = std::make_shared<LookupExecutor>();
  std::unique_ptr<Veltrix> engine;

  Engine(const TempDir& dir, const Market& market) {
    Config c = FakeEngine::test_config();
    c.signal_db_path = (dir.path() / "signals.db").string();
    c.state_json_path = (dir.path() / "veltrix_state.json").string();
    EngineParts parts;
    auto owned = std::make_unique<FakeScanner>();
    scanner = owned.get();
    scanner->markets = {market};
    parts.scanner = std::move(owned);
    parts.executor = executor;
    parts.signals = std::make_unique<FakeSignals>();
    engine = std::make_unique<Veltrix>(c, false, std::move(parts));
  }
  BotState state() {
    std::lock_guard guard(engine->ledger_mutex());
    return engine->state();
  }
};

std::vector<Row> closed_fills(const TempDir& dir) {
  return db_rows((dir.path() / "signals.db").string(),
                 "SELECT close_reason, close_price FROM fills WHERE closed_ts IS NOT NULL");
}

int csv_rows(const TempDir& dir) {
  const fs::path csv = dir.path() / "veltrix_trades.csv";
  return fs::exists(csv) ? static_cast<int>(read_trade_csv(csv).rows.size()) : 0;
}

OrderOutcome filled(double contracts, std::optional<double> price) {
  return {true, contracts, price};
}

// A crash's journal with its sells sent `ago` seconds earlier than they were.
std::string sent_earlier(const std::string& journal, double ago) {
  std::istringstream in(journal);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (ago > 0.0 && record.is_object() && record.value("kind", "") == "sell") {
      record["sell"]["sent_ts"] = record["sell"]["sent_ts"].get<double>() - ago;
      line = record.dump();
    }
    out += line + "\n";
  }
  return out;
}

TEST(SellInFlight, TheOutcomeOfASellACrashLeftOutIsAskedForAndBookedOnce) {
  const Market m = kalshi_market(kNhl, 0.98, 0.97);
  const double long_ago = Veltrix::kUnlistedSellGrace + 60;
  struct Case {
    const char* what;
    double sent_ago;  // seconds before the crash the sell was sent
    std::deque<std::optional<OrderOutcome>> answers;
    int asks;     // after three ticks
    int closes;   // CSV rows and closed fill rows
    int unsure;   // lines saying the venue could not tell
    int waiting;  // lines saying the venue does not show the order yet
    std::string logged;
  };
  const Case cases[] = {
      {"filled", 0, {filled(11, 0.97)}, 1, 1, 0, 0, "sent before the restart filled 11/11 @ 0.97"},
      {"ended unfilled",
       0,
       {filled(0, std::nullopt)},
       1,
       0,
       0,
       0,
       "did not fill (the order ended unfilled)"},
      {"never received", long_ago, {OrderOutcome{}}, 1, 0, 0, 0, "did not fill (no such order)"},
      {"partly filled",
       0,
       {filled(4, 0.97)},
       1,
       0,
       0,
       0,
       "filled 4/11; the rest stays with the exchange"},
      {"asked again",
       0,
       {std::nullopt, filled(11, 0.97)},
       2,
       1,
       1,
       0,
       "could not learn what became of"},
      // The exchange does not show the order at first: that is not "never received".
      {"shown late",
       0,
       {OrderOutcome{}, OrderOutcome{}, filled(11, 0.97)},
       3,
       1,
       0,
       1,
       "the exchange does not show the TP sell of " + kNhl + " sent before the restart yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path state = dir.path() / "veltrix_state.json";
    const fs::path journal = dir.path() / "veltrix_state.json.journal";
    std::string journal_at_sell;
    std::string state_at_sell;
    {
      Engine crashed(dir, m);
      Position p = held_position(m, "YES", 0.90, 11, now_seconds() - 60);
      SignalLogger& log = crashed.engine->signal_log();
      p.signal_id = log.log_signal(signal_for(m), true, 10.0);
      log.log_open(p.signal_id, p.entry_time);
      {
        std::lock_guard guard(crashed.engine->ledger_mutex());
        crashed.engine->state().positions.push_back(p);
      }
      crashed.engine->write_state();
      // The files as a crash leaves them while the sell is out.
      crashed.executor->during_call = [&](const std::string& call) {
        if (call != "sell") return;
        journal_at_sell = read_file(journal);
        state_at_sell = read_file(state);
      };
      crashed.executor->sell_script = {SellFill{}};
      crashed.engine->tick();
      ASSERT_EQ(crashed.executor->sent_ids.size(), 1u);
      ASSERT_NE(journal_at_sell.find(crashed.executor->sent_ids[0]), std::string::npos);
    }
    write_file(journal, sent_earlier(journal_at_sell, c.sent_ago));
    write_file(state, state_at_sell);

    LogCapture log;
    {
      Engine restarted(dir, m);
      restarted.executor->outcomes = c.answers;
      for (int tick = 0; tick < 3; ++tick) restarted.engine->tick();
      EXPECT_EQ(static_cast<int>(restarted.executor->asked.size()), c.asks);
      EXPECT_TRUE(restarted.executor->sells.empty());
      EXPECT_EQ(restarted.state().total_trades, c.closes);
    }
    EXPECT_TRUE(log.contains(c.logged)) << log.dump();
    EXPECT_EQ(log.count_containing("could not learn what became of"), c.unsure);
    EXPECT_EQ(log.count_containing("does not show the TP sell of"), c.waiting);
    EXPECT_EQ(csv_rows(dir), c.closes);
    const auto fills = closed_fills(dir);
    ASSERT_EQ(static_cast<int>(fills.size()), c.closes);
    if (c.closes) {
      EXPECT_EQ(fills[0], (Row{"TP", "0.97"}));
    }

    // Once known, the outcome is never asked for nor booked again.
    Engine again(dir, m);
    again.engine->tick();
    EXPECT_TRUE(again.executor->asked.empty());
    EXPECT_EQ(csv_rows(dir), c.closes);
  }
}

}  // namespace
}  // namespace quorvane::testing
