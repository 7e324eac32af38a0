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
#include <thread>
#include <vector>

#include "engine/files/trade_csv.h"
#include "tests/fakes/fake_exchange.h"
#include "tests/support/engine_files_view.h"
#include "tests/support/engine_process.h"
#include "tests/support/market_mover.h"
#include "tests/support/offline_env.h"
#include "tests/support/temp_dir.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;
constexpr double kCent = 0.01;

// A position: its market and the time it was opened, as the CSV writes it.
std::string key_of(const json& row) {
  return row.at("market_id").get<std::string>() + " opened " +
         csv_time(row.at("entry_time").get<double>());
}

class BookingKillSoak : public ::testing::Test {
 protected:
  BookingKillSoak() {
    MarketMoverOptions options;
    options.games = 10;
    options.life_low = 4;
    options.life_high = 14;
    options.jump_chance = 0.15;
    options.seed = 20260402;
    mover_ = std::make_unique<MarketMover>(fake_, options);
    mover_->start();
  }

  void start() {
    engine_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--platform", "kalshi", "--sports-mode", "--dry-run", "--no-api",
                                 "--strategy", "market_favorites", "--interval", "0",
                                 "--harvest-interval", "0.5", "--kalshi-host", fake_.base_url(),
                                 "--data-dir", dir_.path().string(), "--db",
                                 "veltrix_paper_signals.db", "--state", "veltrix_paper_state.json"},
        offline_env(dir_.path()));
  }

  // Moves prices every 200 ms for `limit`.
  void trade_for(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (Clock::now() >= next_step_) {
        mover_->step();
        next_step_ = Clock::now() + 200ms;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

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

  fs::path state_path() const { return dir_ / "veltrix_paper_state.json"; }

  FakeExchange fake_;
  TempDir dir_;
  std::unique_ptr<MarketMover> mover_;
  std::unique_ptr<EngineProcess> engine_;
  Clock::time_point next_step_ = Clock::now();
};

TEST_F(BookingKillSoak, FortyKillsAtRandomMomentsLoseNoBookedCloseAndNoBuy) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> random_ms(200, 1500);
  std::set<std::string> booked_buys;                 // positions held on disk before a kill
  std::map<std::string, std::string> booked_closes;  // position -> its close reason
  int journalled = 0;  // kills with bookings in the journal beside the state file
  for (int kill = 1; kill <= kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    start();
    trade_for(std::chrono::milliseconds(random_ms(rng)));
    ASSERT_TRUE(engine_->running()) << "the engine stopped by itself:\n" << engine_->err();
    const auto disk = ledger_on_disk();
    engine_->signal(SIGKILL);
    ASSERT_TRUE(engine_->wait(10s).has_value());
    if (!disk) continue;  // before the first state write
    for (const auto& p : disk->value("open_positions", json::array()))
      booked_buys.insert(key_of(p));
    for (const auto& c : disk->value("pending_closes", json::array()))
      booked_closes[key_of(c)] = c.at("reason").get<std::string>();
    if (fs::exists(dir_ / "veltrix_paper_state.json.journal") &&
        fs::file_size(dir_ / "veltrix_paper_state.json.journal") > 0)
      ++journalled;
  }

  // A last start replays what the last kill left, then a clean stop.
  start();
  ASSERT_TRUE(engine_->wait_for_log("Kalshi scan:", 30s)) << engine_->err();
  engine_->signal(SIGTERM);
  ASSERT_EQ(engine_->wait(30s), 0) << engine_->err();

  const json s = *read_state_file(state_path());
  const TradeCsvRows csv = read_trade_csv(dir_ / "veltrix_trades.csv");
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
