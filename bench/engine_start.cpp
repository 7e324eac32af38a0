// Cold start of the built engine as the desktop app launches the simulation
// (control interface on a free port, --start-paused, supervisor pid): from the
// spawn to the first state file on disk, against the in-process fake exchange
// serving a realistic board (8 leagues, 240 markets). Each run gets a fresh
// data directory and home: no database, no API token, no saved settings.
//
// Prints "engine_start: start to first state file: median X ms of N starts
// (target <= 40 ms: met)". ENGINE=path measures another build.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// Thirty starts: on a busy machine the median of ten moved by several milliseconds.
constexpr int kRuns = 30;
constexpr double kTargetMs = 40.0;
constexpr int kGamesPerLeague = 15;
const char* const kLeagues[] = {"NBA", "NHL", "MLB", "NFL", "EPL", "UFC", "ATP", "WTA"};

nlohmann::json market(const std::string& event, const std::string& team, const std::string& title,
                      int bid, int i) {
  return {{"ticker", event + "-" + team},
          {"event_ticker", event},
          {"title", title},
          {"yes_sub_title", team},
          {"status", "active"},
          {"close_time", quorvane::utc_iso_text(quorvane::now_seconds() + 12 * 3600)},
          {"expiration_time", "2026-03-15T03:00:00Z"},
          {"yes_bid_dollars", dollars(bid)},
          {"yes_ask_dollars", dollars(bid + 1)},
          {"no_bid_dollars", dollars(99 - bid)},
          {"no_ask_dollars", dollars(100 - bid)},
          {"last_price_dollars", dollars(bid)},
          {"volume_fp", fmt::format("{}.00", 5000 + i * 37)},
          {"volume_24h_fp", fmt::format("{}.00", 1200 + i * 31)},
          {"open_interest_fp", fmt::format("{}.00", 800 + i * 7)},
          {"liquidity_dollars", "15234.5500"},
          {"result", ""}};
}

void serve_board(quorvane::testing::FakeExchange& fake) {
  nlohmann::json series = nlohmann::json::array();
  int i = 0;
  for (const char* league : kLeagues) {
    const std::string ticker = fmt::format("KX{}GAME", league);
    series.push_back(
        {{"ticker", ticker}, {"title", std::string(league) + " Game"}, {"category", "Sports"}});
    nlohmann::json rows = nlohmann::json::array();
    for (int g = 0; g < kGamesPerLeague; ++g, ++i) {
      const std::string home = letters(i, 3), away = letters(i + 7, 3);
      const std::string event = ticker + "-26MAR14" + home + away;
      const std::string title = home + " at " + away + " Winner?";
      const int bid = 20 + (i * 13) % 60;
      rows.push_back(market(event, home, title, bid, i));
      rows.push_back(market(event, away, title, 98 - bid, i));
    }
    fake.set_markets(ticker, rows);
  }
  fake.set_series(series);
}

// One cold start; milliseconds to the state file, or a negative value.
double one_start(const fs::path& engine, const std::string& host, const fs::path& root, int run) {
  const fs::path dir = root / fmt::format("run{}", run);
  fs::create_directories(dir / "home");
  const fs::path state = dir / "veltrix_paper_state.json";
  const std::vector<std::string> args =
      quorvane::bench::paper_engine_args(dir, host, {"--supervisor-pid", std::to_string(getpid())});

  const auto start = Clock::now();
  const pid_t pid =
      quorvane::bench::spawn_engine(engine, args, dir / "home", dir / "paper-bot.log");
  const auto deadline = start + std::chrono::seconds(20);
  std::error_code ec;
  double ms = -1.0;
  while (Clock::now() < deadline) {
    if (fs::exists(state, ec)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended before writing
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGTERM);
  quorvane::bench::reap(pid);
  if (ms < 0) {
    std::fprintf(stderr, "run %d wrote no state file; its log:\n%s\n", run,
                 quorvane::bench::read_text(dir / "paper-bot.log").c_str());
  }
  return ms;
}

}  // namespace

int main() {
  quorvane::testing::FakeExchange fake;
  serve_board(fake);
  char pattern[] = "/tmp/bench-engine-start-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const auto engine = quorvane::bench::private_engine_copy(root);
  if (!engine) {
    fs::remove_all(root);
    return 1;
  }

  std::vector<double> times;
  one_start(*engine, fake.base_url(), root, -1);  // warms the page cache
  for (int run = 0; run < kRuns; ++run) {
    const double ms = one_start(*engine, fake.base_url(), root, run);
    if (ms < 0) {
      fs::remove_all(root);
      return 1;
    }
    times.push_back(ms);
  }
  fs::remove_all(root);
  std::sort(times.begin(), times.end());
  std::fprintf(stderr, "min %.1f ms, max %.1f ms\n", times.front(), times.back());
  const double median = times[times.size() / 2];
  std::printf(
      "engine_start: start to first state file: median %.1f ms of %zu starts (target <= "
      "%.0f ms: %s)\n",
      median, times.size(), kTargetMs, median <= kTargetMs ? "met" : "MISSED");
  return 0;
}
