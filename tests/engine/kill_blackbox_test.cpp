// The built engine killed with SIGKILL while it trades on paper against moving
// prices, 30 times, restarted each time on the same files. Half the kills come
// at random moments, half the moment a close is on disk (journalled, while its
// rows are being written). After every kill each file parses and the
// state file's ledger balances; at the end no position was sold twice, each
// close is once in the ledger, once in the fill rows and once in the CSV, and
// every held position has its open fill row.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/db_rows.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/moving_market_run.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kKills = 30;
constexpr double kCent = 0.01;

// balance + bank + held cost and entry fees = start + realised P&L (no
// release happens in this run, so no entry fee is forfeited). Empty when it
// holds, else what is off.
std::string ledger_error(const json& s) {
  double held = 0.0;
  for (const auto& p : s.at("open_positions")) {
    held += p.at("cost").get<double>() + p.at("entry_fee").get<double>();
  }
  const double left = s.at("balance").get<double>() + s.at("bank").get<double>() + held;
  const double right =
      s.at("config").at("starting_balance").get<double>() + s.at("realized_pnl").get<double>();
  if (std::abs(left - right) <= kCent) return "";
  std::ostringstream text;
  text.precision(10);
  text << "balance " << s.at("balance") << " + bank " << s.at("bank") << " + held " << held << " = "
       << left << ", but start + realised = " << right;
  return text.str();
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class KillBlackBox : public ::testing::Test {
 protected:
  EngineProcess& engine() { return run_.engine(); }

  // The ledger on disk (the state file or its journal) holds a close whose
  // rows may not be written yet.
  bool state_holds_pending_close() const {
    const auto s = read_state_file(state_path());
    return s && s->contains("pending_closes");
  }

  // What must hold on disk after any kill.
  void check_files(int kill) {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    std::error_code ec;
    if (fs::exists(state_path(), ec)) {
      const auto s = read_state_file(state_path());
      ASSERT_TRUE(s.has_value()) << "the state file does not parse";
      const std::string off = ledger_error(*s);
      EXPECT_TRUE(off.empty()) << off;
    }
    ASSERT_NO_THROW(read_trade_csv(csv_path()));
    if (fs::exists(db(), ec)) {  // none until the first start has made it
      EXPECT_EQ(db_integrity(db()), "ok");
    }
  }

  fs::path state_path() const { return run_.state_path(); }
  fs::path csv_path() const { return run_.csv_path(); }
  std::string db() const { return run_.db_path().string(); }

  MovingMarketRun run_{20260314};
};

TEST_F(KillBlackBox, ThirtyKillsWhileTradingSellNothingTwiceAndLoseNoClose) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> random_ms(300, 1500);
  int targeted_hits = 0;
  int rows_written_at_start = 0;  // closes whose rows a restart wrote
  for (int kill = 1; kill <= kKills; ++kill) {
    run_.start();
    if (kill % 2 == 0) {
      // The moment a close is on disk, before or while its rows go out.
      run_.trade_until([&] { return state_holds_pending_close(); }, 3000ms);
      if (state_holds_pending_close()) ++targeted_hits;
    } else {
      run_.trade_for(std::chrono::milliseconds(random_ms(rng)));
    }
    ASSERT_TRUE(engine().running()) << "the engine stopped by itself:\n" << engine().err();
    rows_written_at_start += count_of(engine().err(), "[RESTORE] wrote the ");
    engine().signal(SIGKILL);
    ASSERT_TRUE(engine().wait(10s).has_value());
    ASSERT_NO_FATAL_FAILURE(check_files(kill));
  }

  // A last start writes what the last kill left out, then a clean stop.
  run_.start();
  ASSERT_TRUE(engine().wait_for_log("Kalshi scan:", 30s)) << engine().err();
  engine().signal(SIGTERM);
  const auto status = engine().wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << engine().err();
  rows_written_at_start += count_of(engine().err(), "[RESTORE] wrote the ");
  ASSERT_NO_FATAL_FAILURE(check_files(kKills + 1));

  const json s = *read_state_file(state_path());
  EXPECT_FALSE(s.contains("pending_closes"));
  const TradeCsvRows csv = read_trade_csv(csv_path());
  const std::vector<FillRow> fills = read_fill_rows(db());

  // No position closed twice: a position is its market and its entry time.
  std::map<std::string, int> closes_of_position;
  std::map<long long, std::string> csv_reason;
  double csv_pnl = 0.0;
  int trades = 0;
  for (const auto& r : csv.rows) {
    ++closes_of_position[r[3] + " opened " + r[7]];
    const long long signal = std::stoll(r[0]);
    EXPECT_GT(signal, 0) << "a close without its signal";
    EXPECT_FALSE(csv_reason.count(signal)) << "signal " << signal << " closed twice";
    csv_reason[signal] = r[16];
    csv_pnl += std::stod(r[14]);
    EXPECT_NE(r[16], "AGE");
    EXPECT_NE(r[16], "RELEASE");
    ++trades;
  }
  for (const auto& [position, n] : closes_of_position) EXPECT_EQ(n, 1) << position;

  // Each close once in the ledger, the fill rows and the CSV.
  EXPECT_EQ(s["total_trades"].get<int>(), trades);
  EXPECT_NEAR(s["realized_pnl"].get<double>(), csv_pnl, kCent);
  int closed_fills = 0;
  int orphan_fills = 0;
  std::set<long long> held;
  for (const auto& p : s["open_positions"]) held.insert(p["signal_id"].get<long long>());
  for (const FillRow& f : fills) {
    if (f.closed) {
      ++closed_fills;
      ASSERT_TRUE(csv_reason.count(f.signal_id)) << "fill " << f.signal_id << " has no CSV row";
      EXPECT_EQ(csv_reason.at(f.signal_id), f.close_reason);
    } else if (!held.count(f.signal_id)) {
      ++orphan_fills;  // bought in the instant between its fill row and its state write
    }
  }
  EXPECT_EQ(closed_fills, trades);
  for (const long long signal : held) {
    EXPECT_FALSE(csv_reason.count(signal)) << "signal " << signal << " both held and closed";
    bool open = false;
    for (const FillRow& f : fills) open = open || (f.signal_id == signal && !f.closed);
    EXPECT_TRUE(open) << "held signal " << signal << " has no open fill row";
  }

  std::cout << "[kill] " << kKills << " kills (" << targeted_hits
            << " right after a close's state write, " << rows_written_at_start
            << " closes' rows written by the next start): " << trades << " closes, " << fills.size()
            << " buys, " << held.size() << " held, " << orphan_fills
            << " buys lost to a kill before their state write, harvests "
            << s["harvests"].get<int>() << "\n"
            << std::flush;
  EXPECT_GT(trades, 10);  // the run did trade
  EXPECT_GT(targeted_hits, kKills / 4);
}

}  // namespace
}  // namespace quorvane::testing
