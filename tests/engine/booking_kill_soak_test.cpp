// The built engine killed with SIGKILL at random moments while it trades on
// paper against moving prices, 40 times, restarted each time on the same
// files. Right before each kill the ledger on disk (the state file with its
// booking journal) is read: every buy and every close it holds then is
// booked. At the end no booked close is lost or booked twice (each once in the
// CSV, with its reason) and no booked buy is lost (still held, or closed in
// the CSV); the ledger balances and agrees with the CSV.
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
#include <string>
#include <vector>

#include "engine/files/trade_csv.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/moving_market_run.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kKills = 40;
constexpr double kCent = 0.01;

// A position: its market and the time it was opened, as the CSV writes it.
std::string key_of(const json& row) {
  return row.at("market_id").get<std::string>() + " opened " +
         csv_time(row.at("entry_time").get<double>());
}

class BookingKillSoak : public ::testing::Test {
 protected:
  EngineProcess& engine() { return run_.engine(); }

  std::optional<double> state_timestamp() const {
    std::error_code ec;
    if (!fs::exists(state_path(), ec)) return std::nullopt;
    const json raw = json::parse(read_file(state_path()), nullptr, false);
    if (raw.is_discarded() || !raw.contains("timestamp")) return std::nullopt;
    return raw["timestamp"].get<double>();
  }

  // The ledger on disk, read between two state writes (a write while the
  // two files are read would show the journal of the file before).
  std::optional<json> ledger_on_disk() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto before = state_timestamp();
      auto view = read_state_file(state_path());
      if (state_timestamp() == before) return view;
    }
    return std::nullopt;
  }

  // The scans this start has logged.
  int scans_logged() {
    const std::string log = engine().err();
    int n = 0;
    for (auto at = log.find("Kalshi scan:"); at != std::string::npos;
         at = log.find("Kalshi scan:", at + 1))
      ++n;
    return n;
  }

  fs::path state_path() const { return run_.state_path(); }
  fs::path journal_path() const { return state_path().string() + ".journal"; }

  MovingMarketRun run_{20260402};
};

TEST_F(BookingKillSoak, FortyKillsAtRandomMomentsLoseNoBookedCloseAndNoBuy) {
  // A kill comes after a random number of this start's scans (none: while it starts and
  // restores) and a random part of a tick, so that it lands while the engine trades however
  // fast the machine is.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> random_scans(0, 3);
  std::uniform_int_distribution<int> random_ms(0, 300);
  std::set<std::string> booked_buys;                 // positions held on disk before a kill
  std::map<std::string, std::string> booked_closes;  // position -> its close reason
  int journalled = 0;  // kills with bookings in the journal beside the state file
  for (int kill = 1; kill <= kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    run_.start();
    const int scans = random_scans(rng);
    run_.trade_until([&] { return scans_logged() >= scans || !engine().running(); }, 60s);
    run_.trade_for(std::chrono::milliseconds(random_ms(rng)));
    ASSERT_TRUE(engine().running()) << "the engine stopped by itself:\n" << engine().err();
    const auto disk = ledger_on_disk();
    engine().signal(SIGKILL);
    ASSERT_TRUE(engine().wait(10s).has_value());
    if (!disk) continue;  // before the first state write
    for (const auto& p : disk->value("open_positions", json::array()))
      booked_buys.insert(key_of(p));
    for (const auto& c : disk->value("pending_closes", json::array()))
      booked_closes[key_of(c)] = c.at("reason").get<std::string>();
    if (fs::exists(journal_path()) && fs::file_size(journal_path()) > 0) ++journalled;
  }

  // A last start replays what the last kill left, then a clean stop.
  run_.start();
  ASSERT_TRUE(engine().wait_for_log("Kalshi scan:", 30s)) << engine().err();
  engine().signal(SIGTERM);
  ASSERT_EQ(engine().wait(30s), 0) << engine().err();

  const json s = *read_state_file(state_path());
  const TradeCsvRows csv = read_trade_csv(run_.csv_path());
  std::map<std::string, std::string> closed;  // position -> reason, from the CSV
  double csv_pnl = 0.0;
  for (const auto& r : csv.rows) {
    const std::string position = r[3] + " opened " + r[7];
    EXPECT_FALSE(closed.count(position)) << position << " closed twice";
    closed[position] = r[16];
    csv_pnl += std::stod(r[14]);
  }
  for (const auto& [position, reason] : booked_closes) {
    ASSERT_TRUE(closed.count(position)) << "a booked close is lost: " << position;
    EXPECT_EQ(closed.at(position), reason) << position;
  }
  std::set<std::string> held;
  for (const auto& p : s["open_positions"]) held.insert(key_of(p));
  for (const std::string& position : booked_buys) {
    EXPECT_TRUE(held.count(position) || closed.count(position))
        << "a booked buy is lost: " << position;
  }

  // The ledger agrees with itself and with the CSV.
  double held_cost = 0.0;
  for (const auto& p : s["open_positions"])
    held_cost += p["cost"].get<double>() + p["entry_fee"].get<double>();
  EXPECT_NEAR(s["balance"].get<double>() + s["bank"].get<double>() + held_cost,
              s["config"]["starting_balance"].get<double>() + s["realized_pnl"].get<double>(),
              kCent);
  EXPECT_EQ(s["total_trades"].get<int>(), static_cast<int>(csv.rows.size()));
  EXPECT_NEAR(s["realized_pnl"].get<double>(), csv_pnl, kCent);
  EXPECT_FALSE(s.contains("pending_closes"));

  std::cout << "[booking-kill] " << kKills << " kills (" << journalled
            << " with bookings in the journal): " << booked_buys.size() << " buys and "
            << booked_closes.size() << " closes on disk before a kill, none lost; "
            << csv.rows.size() << " closes, " << held.size() << " held at the end\n"
            << std::flush;
  EXPECT_GT(booked_closes.size(), 5u);  // the run did trade
}

}  // namespace
}  // namespace quorvane::testing
