// Resident memory of the built engine after 100 ticks of a 1,500-row scan:
// the in-process fake exchange serves 1,500 market rows across four league
// series (the scanner reads them in 200-row pages); the engine runs as the
// desktop app launches the simulation, resumed from saved settings, with
// ticks back to back (--interval 0, paced by the exchange read gate). Ticks
// are counted from the "Kalshi scan:" log lines.
//
// Prints "engine_memory: X MB resident after N ticks of 1500 rows (target <=
// 25 MB: met)". ENGINE=path measures another build.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_bench_support.h"
#include "engine/base/clock.h"
#include "tests/fakes/fake_exchange.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvane::bench::dollars;
using quorvane::bench::letters;
using quorvane::bench::read_text;

constexpr int kRows = 1500;
constexpr int kTicks = 100;
constexpr double kTargetMb = 25.0;
const char* const kLeagues[] = {"NBA", "NHL", "MLB", "EPL"};
constexpr int kSeries = sizeof kLeagues / sizeof kLeagues[0];

// One side of a game in the exchange's current row shape. Every ninth row
// has a wide spread, every eleventh thin volume, as on a real board.
nlohmann::json market_row(const std::string& series, int i) {
  const int game = i / 2;
  const std::string home = letters(game, 3), away = letters(game * 7 + 3, 3);
  const std::string event = series + "-26MAR14" + home + away;
  const std::string team = i % 2 == 0 ? home : away;
  const int bid = i % 2 == 0 ? 20 + game % 60 : 78 - game % 60;
  const int ask = i % 9 == 0 ? bid + 20 : bid + 1 + i % 3;
  const int volume = i % 11 == 0 ? 120 : 500 + (i * 37) % 90000;
  return {{"ticker", event + "-" + team},
          {"event_ticker", event},
          {"title", home + " at " + away + " Winner?"},
          {"subtitle", ""},
          {"yes_sub_title", team},
          {"status", "active"},
          {"close_time", quorvane::utc_iso_text(quorvane::now_seconds() + 12 * 3600)},
          {"expiration_time", "2026-03-15T03:00:00Z"},
          {"yes_bid_dollars", dollars(bid)},
          {"yes_ask_dollars", dollars(ask)},
          {"no_bid_dollars", dollars(100 - ask)},
          {"no_ask_dollars", dollars(100 - bid)},
          {"last_price_dollars", dollars(bid)},
          {"volume_fp", fmt::format("{}.00", volume * 3)},
          {"volume_24h_fp", fmt::format("{}.00", volume)},
          {"open_interest_fp", fmt::format("{}.00", 200 + i % 5000)},
          {"liquidity_dollars", "15234.5500"},
          {"result", ""}};
}

void serve_board(quorvane::testing::FakeExchange& fake) {
  nlohmann::json series = nlohmann::json::array();
  int row = 0;
  for (int s = 0; s < kSeries; ++s) {
    const std::string ticker = fmt::format("KX{}GAME", kLeagues[s]);
    series.push_back({{"ticker", ticker},
                      {"title", std::string(kLeagues[s]) + " Game"},
                      {"category", "Sports"}});
    nlohmann::json rows = nlohmann::json::array();
    const int count = kRows / kSeries + (s < kRows % kSeries ? 1 : 0);
    for (int i = 0; i < count; ++i, ++row) rows.push_back(market_row(ticker, row));
    fake.set_markets(ticker, rows);
  }
  fake.set_series(series);
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A "VmRSS:" style line of /proc/PID/status in kB, or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// User + system CPU seconds of the process so far, or -1.
double cpu_seconds(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  quorvane::testing::FakeExchange fake;
  serve_board(fake);
  const auto folder = quorvane::bench::trading_paper_folder("engine-memory");
  if (!folder) return 1;
  const fs::path& dir = folder->dir;
  const fs::path& log = folder->log;

  const std::vector<std::string> args = quorvane::bench::paper_engine_args(
      dir, fake.base_url(), {"--supervisor-pid", std::to_string(getpid()), "--interval", "0"});
  const auto start = Clock::now();
  const pid_t pid = quorvane::bench::spawn_engine(folder->engine, args, dir / "home", log);

  int ticks = 0;
  const auto deadline = start + std::chrono::minutes(10);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "engine_memory: the engine ended early:\n%s\n", read_text(log).c_str());
      fs::remove_all(dir);
      return 1;
    }
    ticks = count_of(read_text(log), "Kalshi scan:");
    if (ticks >= kTicks) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long rss_kb = status_kb(pid, "VmRSS");
  const long peak_kb = status_kb(pid, "VmHWM");
  const double engine_cpu = cpu_seconds(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string text = read_text(log);
  const std::size_t last_scan = text.rfind("Kalshi scan: ");

  kill(pid, SIGTERM);
  quorvane::bench::reap(pid);
  fs::remove_all(dir);

  if (ticks < kTicks || rss_kb < 0) {
    std::fprintf(stderr, "engine_memory: only %d ticks in %.0f s\n", ticks, seconds);
    return 1;
  }
  if (last_scan != std::string::npos) {
    const auto end = text.find('\n', last_scan);
    std::fprintf(stderr, "last scan: %s\n", text.substr(last_scan, end - last_scan).c_str());
  }
  std::fprintf(stderr, "peak %.1f MB; %.0f s for %d ticks, engine CPU %.1f s\n", peak_kb / 1024.0,
               seconds, ticks, engine_cpu);
  const double rss_mb = rss_kb / 1024.0;
  std::printf("engine_memory: %.1f MB resident after %d ticks of %d rows (target <= %.0f MB: %s)\n",
              rss_mb, ticks, kRows, kTargetMb, rss_mb <= kTargetMb ? "met" : "MISSED");
  return 0;
}
