// A long paper run of the built engine against moving prices: a dozen games
// whose prices random-walk around the favourite band, take-profits and
// stop-losses, games that resolve and settle, and harvests. At every state
// write seen, the ledger must account for every cent:
//
//   balance + bank + sum(cost + entry fee of open positions)
//     = starting balance + realised P&L - sum(entry fees of released positions)
//
// (a release returns the cost but not the entry fee, and counts no P&L).
// The run lasts QUORVANE_SOAK_SECONDS (default 45) and prints a summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_exchange.h"
#include "tests/support/db_rows.h"
#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/market_mover.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kCent = 0.01;
constexpr double kHarvestStep = 0.5;

double soak_seconds() {
  if (const char* text = std::getenv("QUORVANE_SOAK_SECONDS")) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end != text && value > 0) return value;
  }
  return 45.0;
}

struct OpenLot {
  double entry_time = 0.0;
  double entry_fee = 0.0;
};

// The parts of one state write that the identity needs.
struct Ledger {
  double timestamp = 0.0;
  double balance = 0.0, bank = 0.0, realized = 0.0, starting = 0.0;
  double held = 0.0;  // sum of cost + entry fee
  int trades = 0, harvests = 0;
  std::map<std::string, OpenLot> open;  // by market id
  // Closes the write carries whose rows may still be on their way: market id
  // and entry time -> reason.
  std::map<std::pair<std::string, double>, std::string> pending;
};

// Nothing while the file is missing or unreadable; throws when a key is missing.
std::optional<Ledger> read_ledger(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  const json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Ledger l;
  l.timestamp = doc.at("timestamp").get<double>();
  l.balance = doc.at("balance").get<double>();
  l.bank = doc.at("bank").get<double>();
  l.realized = doc.at("realized_pnl").get<double>();
  l.starting = doc.at("config").at("starting_balance").get<double>();
  l.trades = doc.at("total_trades").get<int>();
  l.harvests = doc.at("harvests").get<int>();
  for (const auto& p : doc.at("open_positions")) {
    const double fee = p.at("entry_fee").get<double>();
    l.held += p.at("cost").get<double>() + fee;
    l.open[p.at("market_id").get<std::string>()] = {p.at("entry_time").get<double>(), fee};
  }
  if (doc.contains("pending_closes")) {
    for (const auto& c : doc.at("pending_closes")) {
      l.pending[{c.at("market_id").get<std::string>(), c.at("entry_time").get<double>()}] =
          c.at("reason").get<std::string>();
    }
  }
  return l;
}

// Close reasons of the closed fill rows, in closing order.
std::vector<std::string> closed_reasons(const std::string& db) {
  std::vector<std::string> reasons;
  for (const auto& row :
       db_rows(db, "SELECT close_reason FROM fills WHERE closed_ts IS NOT NULL ORDER BY id")) {
    reasons.push_back(row[0]);
  }
  return reasons;
}

// The close reason of the fill row of a market's position opened at
// `entry_time` (a market may be bought again in the tick that closed it), or
// "" when that row is open or missing.
std::string close_reason_of(const std::string& db, const std::string& market_id,
                            double entry_time) {
  std::ostringstream sql;
  sql.precision(17);
  sql << "SELECT f.close_reason FROM fills f JOIN signals s ON s.id = f.signal_id "
         "WHERE s.market_id = '"
      << market_id << "' AND abs(f.opened_ts - " << entry_time
      << ") < 0.000001 ORDER BY f.id DESC LIMIT 1";
  const auto rows = db_rows(db, sql.str());
  return rows.empty() || rows[0][0] == "NULL" ? "" : rows[0][0];
}

bool is_release(const std::string& reason) { return reason == "AGE" || reason == "RELEASE"; }

// Close reasons of the trade CSV's data rows (the last field of each row).
std::vector<std::string> csv_reasons(const std::string& text) {
  std::vector<std::string> reasons;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (header) {
      header = false;
      continue;
    }
    reasons.push_back(line.substr(line.rfind(',') + 1));
  }
  return reasons;
}

std::map<std::string, int> tally(const std::vector<std::string>& items) {
  std::map<std::string, int> counts;
  for (const auto& item : items) ++counts[item];
  return counts;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Checks the identity at every state write it is shown.
class LedgerAudit {
 public:
  explicit LedgerAudit(std::string db) : db_(std::move(db)) {}

  void check(const Ledger& now) {
    ++writes_;
    // Positions gone since the last write seen: a release forfeits its entry fee.
    for (const auto& [market, lot] : last_.open) {
      const auto still = now.open.find(market);
      if (still != now.open.end() && still->second.entry_time == lot.entry_time) continue;
      std::string reason = close_reason_of(db_, market, lot.entry_time);
      if (reason.empty()) {
        // A close the write holds; its fill row follows the write.
        const auto pending = now.pending.find({market, lot.entry_time});
        if (pending != now.pending.end()) reason = pending->second;
      }
      if (reason.empty()) {
        note("position " + market + " left the ledger without a closed fill row");
      } else if (is_release(reason)) {
        released_fees_ += lot.entry_fee;
      }
    }
    last_ = now;

    const double left = now.balance + now.bank + now.held;
    const double right = now.starting + now.realized - released_fees_;
    const double error = std::abs(left - right);
    max_error_ = std::max(max_error_, error);
    if (error > kCent) {
      std::ostringstream text;
      text.precision(10);
      text << "write at " << now.timestamp << ": balance " << now.balance << " + bank " << now.bank
           << " + held " << now.held << " = " << left << ", but start " << now.starting
           << " + realised " << now.realized << " - released fees " << released_fees_ << " = "
           << right;
      note(text.str());
    }
  }

  int writes() const { return writes_; }
  double max_error() const { return max_error_; }
  const std::vector<std::string>& faults() const { return faults_; }
  int fault_count() const { return fault_count_; }

 private:
  void note(std::string text) {
    ++fault_count_;
    if (faults_.size() < 10) faults_.push_back(std::move(text));
  }

  std::string db_;
  Ledger last_;
  double released_fees_ = 0.0;
  double max_error_ = 0.0;
  int writes_ = 0;
  int fault_count_ = 0;
  std::vector<std::string> faults_;
};

TEST(PaperSoak, LedgerBalancesAtEveryStateWriteUnderMovingPrices) {
  FakeExchange fake;
  TempDir dir;
  MarketMover mover(fake);
  mover.start();

  const EngineCommand command{.data_dir = dir.path(),
                              .exchange = fake.base_url(),
                              .strategy = "market_favorites",
                              .interval = 1,
                              .harvest_interval = kHarvestStep};
  const std::string db = command.db_path().string();
  const auto state_path = command.state_path();
  EngineProcess engine(command.args(), offline_env(dir.path()));

  LedgerAudit audit(db);
  double last_write = -1.0;
  std::filesystem::file_time_type last_mtime{};
  auto audit_state = [&] {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(state_path, ec);
    if (ec || mtime == last_mtime) return;
    last_mtime = mtime;
    const auto ledger = read_ledger(state_path);
    if (!ledger || ledger->timestamp == last_write) return;
    last_write = ledger->timestamp;
    audit.check(*ledger);
  };

  const auto run_for = std::chrono::duration<double>(soak_seconds());
  const auto began = Clock::now();
  auto next_step = began + 1s;
  while (Clock::now() - began < run_for) {
    ASSERT_TRUE(engine.running()) << "the engine stopped early:\n" << engine.err();
    if (Clock::now() >= next_step) {
      mover.step();
      next_step += 1s;
    }
    audit_state();
    std::this_thread::sleep_for(20ms);
  }

  engine.signal(SIGTERM);
  const auto status = engine.wait(30000ms);
  ASSERT_TRUE(status.has_value()) << "the engine did not stop on SIGTERM";
  EXPECT_EQ(*status, 0) << engine.err();
  audit_state();  // the shutdown write

  const auto final_state = read_ledger(state_path);
  ASSERT_TRUE(final_state.has_value());
  const std::vector<std::string> reasons = closed_reasons(db);
  const auto by_reason = tally(reasons);
  auto reason_count = [&](const std::string& r) {
    const auto it = by_reason.find(r);
    return it == by_reason.end() ? 0 : it->second;
  };
  const int releases = reason_count("AGE") + reason_count("RELEASE");
  const int settlements =
      reason_count("SETTLE_WIN") + reason_count("SETTLE_LOSS") + reason_count("SETTLE_VOID");
  const int buys = static_cast<int>(db_rows(db, "SELECT id FROM fills").size());
  const std::string log = engine.err();

  std::ostringstream summary;
  summary << "[soak] " << soak_seconds() << " s: ticks " << count_of(log, "Kalshi scan:")
          << ", state writes " << audit.writes() << ", price steps " << mover.counts().steps
          << ", games " << mover.counts().games_started << " (resolved yes "
          << mover.counts().resolved_yes << ", no " << mover.counts().resolved_no << ", void "
          << mover.counts().resolved_void << ")\n"
          << "[soak] buys " << buys << ", closes " << reasons.size() << ":";
  for (const auto& [reason, n] : by_reason) summary << " " << reason << "=" << n;
  summary << "\n[soak] trades " << final_state->trades << ", realised " << final_state->realized
          << ", balance " << final_state->balance << ", bank " << final_state->bank << ", harvests "
          << final_state->harvests << ", open " << final_state->open.size()
          << ", max identity error " << audit.max_error() << "\n";
  std::cout << summary.str() << std::flush;

  // The identity held at every write.
  EXPECT_GE(audit.writes(), 10);
  EXPECT_EQ(audit.fault_count(), 0) << [&] {
    std::string all;
    for (const auto& f : audit.faults()) all += f + "\n";
    return all;
  }();

  // The run exercised exits, settlement and harvest.
  EXPECT_GT(final_state->trades, 0);
  EXPECT_GE(reason_count("TP") + reason_count("SL"), 1);
  EXPECT_GE(settlements, 1);
  EXPECT_GE(final_state->harvests, 1);
  EXPECT_NEAR(final_state->bank, final_state->harvests * kHarvestStep, 1e-6);

  // The realised P&L is the sum of the closed rows' P&L (a release books 0).
  const auto pnl_sum =
      db_rows(db, "SELECT coalesce(sum(pnl), 0) FROM fills WHERE closed_ts IS NOT NULL");
  EXPECT_NEAR(std::stod(pnl_sum.at(0).at(0)), final_state->realized, kCent);

  // Counted closes are the trades; releases are closed rows but no trade.
  EXPECT_EQ(static_cast<int>(reasons.size()) - releases, final_state->trades);
  EXPECT_EQ(buys, static_cast<int>(reasons.size() + final_state->open.size()));

  // The CSV holds one row per closed trade, with the same reasons.
  const auto csv = csv_reasons(read_file(dir / "veltrix_trades.csv"));
  EXPECT_EQ(csv.size(), reasons.size());
  EXPECT_EQ(tally(csv), by_reason);

  if (HasFailure()) {
    std::cerr << "--- engine log (tail) ---\n"
              << log.substr(log.size() > 20000 ? log.size() - 20000 : 0) << "\n";
  }
}

}  // namespace
}  // namespace quorvane::testing
