// What the tick leaves on disk around its closes, against the in-process fake
// venue: each close is on disk (the state file with its booking journal)
// before the next venue call, the exits' closes are synced together and
// their rows follow that sync; on paper a ledger that cannot be written holds
// the rows back; a restart writes the rows of the closes the file holds; and a
// scan that finds no market still settles and ages the held positions. On a
// full disk nothing is bought, exits go on and are written once space is back,
// and trading resumes by itself.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/control/status_routes.h"
#include "engine/files/signal_logger.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/fake_venue.h"
#include "tests/support/log_capture.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kNhl = "KXNHLGAME-26MAR01BOSNYR-BOS";
const std::string kNba = "KXNBAGAME-26MAR01LALBOS-LAL";
const std::string kMlb = "KXMLBGAME-26MAR01NYYBOS-NYY";

Position add_held(FakeEngine& f, const Market& m, double entry, double shares, double age = 60.0) {
  Position p = held_position(m, "YES", entry, shares, now_seconds() - age);
  const long long id = f.engine->signal_log().log_signal(signal_for(m), true, 10.0);
  f.engine->signal_log().log_open(id, p.entry_time);
  p.signal_id = id;
  f.add_position(p);
  return p;
}

// The ledger on disk, as a restart reads it.
json state_file(FakeEngine& f) { return read_state_file(f.state_path()).value_or(json()); }

std::vector<std::string> ids_of(const json& rows) {
  std::vector<std::string> ids;
  if (rows.is_array()) {
    for (const auto& r : rows) ids.push_back(r["market_id"]);
  }
  return ids;
}

// Closed fill rows as "market:reason", in closing order.
std::vector<std::string> closed_fills(FakeEngine& f) {
  std::vector<std::string> out;
  for (const auto& r :
       db_rows(f.db_path(),
               "SELECT s.market_id, f.close_reason FROM fills f JOIN signals s ON s.id = "
               "f.signal_id WHERE f.closed_ts IS NOT NULL ORDER BY f.closed_ts, f.id")) {
    out.push_back(r[0] + ":" + r[1]);
  }
  return out;
}

int csv_rows(FakeEngine& f) {
  const std::string text = read_file(f.csv_path());
  int lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  return lines - 1;  // the header
}

TEST(CloseDurability, EachCloseIsInTheStateFileBeforeTheNextVenueCall) {
  FakeEngine f;
  const Market nhl = kalshi_market(kNhl, 0.98, 0.97);
  const Market nba = kalshi_market(kNba, 0.98, 0.97);
  f.scanner->markets = {nhl, nba};
  add_held(f, nhl, 0.90, 11);
  add_held(f, nba, 0.90, 11);
  f.engine->write_state();  // held positions are on disk, as a running engine's are

  // What the files say when the second sell goes out.
  json at_second_sell;
  std::vector<std::string> fills_at_second_sell;
  int csv_at_second_sell = -1;
  f.executor->during_call = [&](const std::string& call) {
    if (call != "sell" || f.executor->sells.size() != 1) return;
    at_second_sell = state_file(f);
    fills_at_second_sell = closed_fills(f);
    csv_at_second_sell = csv_rows(f);
  };
  f.engine->tick();

  ASSERT_TRUE(at_second_sell.is_object()) << "no state file before the second sell";
  EXPECT_EQ(ids_of(at_second_sell["open_positions"]), std::vector<std::string>{kNba});
  EXPECT_EQ(at_second_sell["total_trades"], 1);
  EXPECT_EQ(ids_of(at_second_sell["pending_closes"]), std::vector<std::string>{kNhl});
  // Its rows wait for the sync that the exits' closes share.
  EXPECT_TRUE(fills_at_second_sell.empty());
  EXPECT_EQ(csv_at_second_sell, 0);

  // The tick's last write: both closes written, none pending any more.
  const json end = state_file(f);
  EXPECT_TRUE(end["open_positions"].empty());
  EXPECT_EQ(end["total_trades"], 2);
  EXPECT_FALSE(end.contains("pending_closes")) << end.dump();
  EXPECT_EQ(closed_fills(f), (std::vector<std::string>{kNhl + ":TP", kNba + ":TP"}));
  EXPECT_EQ(csv_rows(f), 2);
}

TEST(CloseDurability, ABuyIsInTheStateFileBeforeTheNextVenueCall) {
  FakeEngine f;
  const Market nhl = kalshi_market(kNhl, 0.90, 0.89);
  const Market nba = kalshi_market(kNba, 0.90, 0.89);
  f.scanner->markets = {nhl, nba};
  f.signals->by_market = {{kNhl, signal_for(nhl)}, {kNba, signal_for(nba)}};
  json at_second_buy;
  f.executor->during_call = [&](const std::string& call) {
    if (call == "buy" && f.executor->buys.size() == 1) at_second_buy = state_file(f);
  };
  f.engine->tick();
  ASSERT_EQ(f.executor->buys.size(), 2u);
  ASSERT_TRUE(at_second_buy.is_object());
  const json held = at_second_buy["open_positions"];
  ASSERT_EQ(ids_of(held), std::vector<std::string>{kNhl});
  const auto fill = db_rows(f.db_path(), "SELECT signal_id FROM fills ORDER BY id LIMIT 1");
  EXPECT_EQ(held[0]["signal_id"].get<long long>(), std::stoll(fill.at(0).at(0)));
}

// On paper the state file is the ledger a restart takes: while it cannot be
// written, a close's rows wait, so a crash then leaves no row of a close that
// the restored ledger never made. Live, the rows go out at once.
TEST(CloseDurability, OnPaperRowsWaitForAStateFileThatHoldsTheClose) {
  for (const bool paper : {true, false}) {
    SCOPED_TRACE(paper ? "paper" : "live");
    FakeEngine f;
    f.executor->paper = paper;
    const Market nhl = kalshi_market(kNhl, 0.98, 0.97);
    f.scanner->markets = {nhl};
    add_held(f, nhl, 0.90, 11);
    f.engine->write_state();
    const std::string before = read_file(f.state_path());
    fs::create_directory(f.state_path() + ".tmp");      // every state write now fails
    fs::create_directory(f.state_path() + ".journal");  // and every journal write

    LogCapture log;
    f.engine->tick();
    EXPECT_TRUE(f.state().positions.empty());
    EXPECT_TRUE(log.contains("state write failed: ")) << log.dump();
    EXPECT_EQ(read_file(f.state_path()), before);
    if (paper) {
      EXPECT_TRUE(closed_fills(f).empty());
      EXPECT_EQ(csv_rows(f), 0);
    } else {
      EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":TP"});
      EXPECT_EQ(csv_rows(f), 1);
    }

    fs::remove(f.state_path() + ".tmp");
    fs::remove(f.state_path() + ".journal");
    f.engine->write_state();
    EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":TP"});
    EXPECT_EQ(csv_rows(f), 1);
    EXPECT_TRUE(state_file(f)["open_positions"].empty());
    // On paper the rows came after this write, so it still carries the close;
    // live they were out before it.
    EXPECT_EQ(ids_of(state_file(f)["pending_closes"]),
              paper ? std::vector<std::string>{kNhl} : std::vector<std::string>{});
    f.engine->write_state();  // rows written: the close leaves the file
    EXPECT_FALSE(state_file(f).contains("pending_closes"));
    EXPECT_EQ(csv_rows(f), 1);
  }
}

// An engine on the same files as `f`, with fresh fakes, as a restart builds it.
struct Restarted {
  FakeScanner* scanner = nullptr;
  std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
  std::unique_ptr<Veltrix> engine;

  explicit Restarted(const Config& config) {
    EngineParts parts;
    auto owned = std::make_unique<FakeScanner>();
    scanner = owned.get();
    parts.scanner = std::move(owned);
    executor->ops = {VenueOp::kPublicResult};
    parts.executor = executor;
    parts.signals = std::make_unique<FakeSignals>();
    engine = std::make_unique<Veltrix>(config, true, std::move(parts));
  }
};

// A crash right after a close's state write, before its rows: the next engine
// on the same files writes the fill row and the CSV row, once, and holds no
// position to sell again.
TEST(CloseDurability, ARestartWritesTheRowsOfTheClosesTheStateFileHolds) {
  FakeEngine f;
  const Market nhl = kalshi_market(kNhl, 0.98, 0.97);
  const Market nba = kalshi_market(kNba, 0.90, 0.89);
  const Position sold = add_held(f, nhl, 0.90, 11);
  add_held(f, nba, 0.90, 11);
  f.engine->write_state();

  // What the disk holds between the close's state write and its rows.
  json disk = state_file(f);
  disk["open_positions"].erase(0);
  disk["total_trades"] = 1;
  BookedClose close;
  close.trade = sold;
  close.platform = "kalshi";
  close.paper = true;
  close.reason = "TP";
  close.close_price = 0.97;
  close.pnl = 0.6700000000000017;
  close.pnl_pct = 0.06767676767676785;
  close.closed_ts = now_seconds();
  disk["pending_closes"] = json::array({json::parse(booked_close_json(close).dump())});
  const Config config = *f.engine->config().get();
  f.engine.reset();
  write_file(f.state_path(), disk.dump());

  LogCapture log;
  auto first = std::make_unique<Restarted>(config);
  EXPECT_TRUE(log.has("[RESTORE] wrote the fill row and CSV row of the TP close of " + kNhl +
                      " that the last run left out"))
      << log.dump();
  EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":TP"});
  EXPECT_EQ(csv_rows(f), 1);
  {
    std::lock_guard guard(first->engine->ledger_mutex());
    const BotState& s = first->engine->state();
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].market_id, kNba);
    EXPECT_NE(s.positions[0].signal_id, 0);
    EXPECT_EQ(s.total_trades, 1);
  }
  first->scanner->markets = {nhl, nba};
  first->engine->tick();
  EXPECT_TRUE(first->executor->sells.empty());  // the sold position is not held again
  EXPECT_FALSE(state_file(f).contains("pending_closes"));

  // Crashing again before that write changes nothing: the rows are there.
  write_file(f.state_path(), disk.dump());
  first.reset();
  log.clear();
  Restarted second(config);
  EXPECT_FALSE(log.contains("[RESTORE]")) << log.dump();
  EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":TP"});
  EXPECT_EQ(csv_rows(f), 1);
}

TEST(EmptyScan, OnlyThePublicResultAndTheAgeLimitCloseAndTheStateIsWritten) {
  Config cfg = FakeEngine::test_config();
  cfg.harvest_enabled = true;
  FakeEngine f(cfg);
  f.scanner->markets = {};  // nothing found: perhaps a failed read
  const Market settled = kalshi_market(kNhl, 0.90, 0.89);
  const Market aged = kalshi_market(kNba, 0.90, 0.89);
  const Market priced = kalshi_market(kMlb, 0.90, 0.89);
  add_held(f, settled, 0.90, 11);
  add_held(f, aged, 0.90, 11, cfg.max_hold_seconds + 60);
  add_held(f, priced, 0.50, 10);
  f.executor->public_results = {{kNhl, "yes"}};
  f.executor->live_prices = {{priced.token_id_yes, 0.99}};  // a take-profit, had it prices
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().realized_pnl = 50.0;  // a harvest, had it run
  }
  f.signals->by_market = {{kMlb, signal_for(priced)}};

  f.engine->tick();

  const BotState s = f.state();
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].market_id, kMlb);
  EXPECT_EQ(s.total_trades, 1);  // the settlement; a release counts no trade
  EXPECT_EQ(s.harvests, 0);
  EXPECT_TRUE(f.executor->live_price_reads.empty());
  EXPECT_TRUE(f.executor->sells.empty());
  EXPECT_TRUE(f.executor->buys.empty());
  EXPECT_EQ(f.signals->prepares, 0);
  EXPECT_EQ(f.executor->result_checks, (std::vector<std::string>{kNhl, kNba, kMlb}));
  EXPECT_EQ(closed_fills(f), (std::vector<std::string>{kNhl + ":SETTLE_WIN", kNba + ":AGE"}));
  EXPECT_EQ(csv_rows(f), 2);
  const json file = state_file(f);
  EXPECT_EQ(ids_of(file["open_positions"]), std::vector<std::string>{kMlb});
  EXPECT_EQ(file["total_trades"], 1);
  EXPECT_FALSE(file.contains("pending_closes"));
  EXPECT_EQ(file["balance_history"].size(), 1u);  // the tick's own write
}

TEST(EmptyScan, AnOutageReleasesNoStalePositionAndWritesNothingWhenNothingChanged) {
  Config cfg = FakeEngine::test_config();
  cfg.platform = "polymarket";
  FakeEngine f(cfg);
  f.executor->ops = {};
  f.scanner->markets = {};
  const Market stale = kalshi_market(kNhl, 0.90, 0.89);
  add_held(f, stale, 0.90, 11, 7200);
  {
    std::lock_guard guard(f.engine->ledger_mutex());
    f.engine->state().positions[0].last_seen_ts = now_seconds() - 7200;  // long unseen
  }
  f.engine->tick();
  EXPECT_EQ(f.state().positions.size(), 1u);
  EXPECT_FALSE(fs::exists(f.state_path()));
  EXPECT_TRUE(closed_fills(f).empty());

  // The same position is released once a scan shows markets again.
  f.scanner->markets = {kalshi_market(kNba, 0.50, 0.49)};
  f.engine->tick();
  EXPECT_TRUE(f.state().positions.empty());
  EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":RELEASE"});
}

// Every file of the process stops growing, as on a full disk: writes fail
// (EFBIG, the signal ignored) until the scope ends.
class FullDisk {
 public:
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before_;
    full.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { freed(); }
  void freed() {
    if (done_) return;
    done_ = true;
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
  bool done_ = false;
};

TEST(FullDisk, NothingIsBoughtExitsGoOnAndTradingResumesOnceSpaceIsBack) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed on the full disk" : "space freed");
    FakeEngine f;
    const Market sold = kalshi_market(kNhl, 0.98, 0.97);  // a take-profit
    const Market nba = kalshi_market(kNba, 0.90, 0.89);
    const Market mlb = kalshi_market(kMlb, 0.90, 0.89);
    f.scanner->markets = {sold, nba, mlb};
    f.signals->by_market = {{kNba, signal_for(nba)}, {kMlb, signal_for(mlb)}};
    add_held(f, sold, 0.90, 11);
    f.engine->write_state();

    LogCapture log;
    FullDisk disk;
    f.engine->tick();
    EXPECT_TRUE(f.executor->buys.empty()) << "bought while nothing could be written";
    EXPECT_TRUE(f.state().positions.empty()) << "the take-profit waits for the disk";
    const Json status = control::status_summary(*f.engine);
    EXPECT_EQ(status["trading_healthy"], false);
    ASSERT_TRUE(status["trading_health_reason"].is_string()) << status.dump();
    EXPECT_NE(status["trading_health_reason"].get<std::string>().find("cannot be written: "),
              std::string::npos)
        << status.dump();
    EXPECT_TRUE(log.contains("[BOOKINGS] ⚠️ TRADING DOWN — ")) << log.dump();
    int errors = 0;
    for (const auto& event : f.engine->events().snapshot(30)) errors += event["kind"] == "error";
    EXPECT_EQ(errors, 1);
    f.engine->tick();  // still full: still nothing bought
    EXPECT_TRUE(f.executor->buys.empty());

    if (killed) {
      // Nothing of the close reached a file: the restart holds the position.
      const Config config = *f.engine->config().get();
      f.engine.reset();
      disk.freed();
      Restarted again(config);
      std::lock_guard guard(again.engine->ledger_mutex());
      ASSERT_EQ(again.engine->state().positions.size(), 1u);
      EXPECT_EQ(again.engine->state().positions[0].market_id, kNhl);
      EXPECT_EQ(csv_rows(f), 0);
      EXPECT_TRUE(closed_fills(f).empty());
      continue;
    }
    disk.freed();
    f.engine->tick();  // writes what waited, then trades again
    EXPECT_EQ(f.executor->buys.size(), 2u);
    EXPECT_TRUE(control::status_summary(*f.engine)["trading_healthy"].get<bool>());
    EXPECT_TRUE(log.contains("[BOOKINGS] ✅ Bookings are written again — trading resumes."))
        << log.dump();
    EXPECT_EQ(closed_fills(f), std::vector<std::string>{kNhl + ":TP"});
    EXPECT_EQ(csv_rows(f), 1);
    const json disk_now = state_file(f);
    EXPECT_EQ(ids_of(disk_now["open_positions"]), (std::vector<std::string>{kNba, kMlb}));
    EXPECT_EQ(disk_now["total_trades"], 1);
  }
}

}  // namespace
}  // namespace quorvane::testing
