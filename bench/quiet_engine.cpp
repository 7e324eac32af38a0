// CPU of a quiet engine: a paper engine ticking every 5 s (sports mode) on a
// 4-row board of the in-process fake exchange, with nobody calling its control
// interface. Between ticks every thread should sleep. CPU is the engine's
// process CPU clock (every thread's, in nanoseconds), with the children it
// waited for, over the measured window, scaled to a minute; each thread's
// share (from its schedstat) goes to standard error.
//
// Prints "quiet_engine: X ms of CPU a minute (... s measured, N ticks)
// (target <= 30 ms: met)". QUIET_SECONDS=n measures a shorter (or longer)
// window; ENGINE=path measures another build.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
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
using quorvane::bench::read_text;

constexpr double kTargetMsPerMinute = 30.0;
constexpr int kDefaultSeconds = 60;

// Two games, both sides of each: the rows a small evening board shows.
void serve_small_board(quorvane::testing::FakeExchange& fake) {
  const char* const games[][2] = {{"BOS", "NYR"}, {"TOR", "MTL"}};
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& game : games) {
    const std::string event = std::string("KXNHLGAME-26MAR14") + game[0] + game[1];
    for (int side = 0; side < 2; ++side) {
      const int bid = side == 0 ? 60 : 38;
      rows.push_back({{"ticker", event + "-" + game[side]},
                      {"event_ticker", event},
                      {"title", std::string(game[0]) + " at " + game[1] + " Winner?"},
                      {"yes_sub_title", game[side]},
                      {"status", "active"},
                      {"close_time", quorvane::utc_iso_text(quorvane::now_seconds() + 12 * 3600)},
                      {"yes_bid_dollars", dollars(bid)},
                      {"yes_ask_dollars", dollars(bid + 2)},
                      {"no_bid_dollars", dollars(98 - bid)},
                      {"no_ask_dollars", dollars(100 - bid)},
                      {"last_price_dollars", dollars(bid)},
                      {"volume_24h_fp", "3000.00"},
                      {"open_interest_fp", "900.00"}});
    }
  }
  fake.set_series(R"([{"ticker": "KXNHLGAME", "title": "NHL Game", "category": "Sports"}])"_json);
  fake.set_markets("KXNHLGAME", rows);
}

// The waited-for children's utime + stime of a /proc stat file, in nanoseconds.
long long children_cpu_ns(const fs::path& stat_file) {
  const std::string stat = read_text(stat_file);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 17 && fields >> field; ++i) {
    if (i == 16 || i == 17) ticks += std::stoll(field);
  }
  return ticks * 1'000'000'000LL / sysconf(_SC_CLK_TCK);
}

// CPU of all the process's threads, those ended included, with the children it waited for
// (`stat_file`'s cutime and cstime), in nanoseconds: the kernel's own count, not whole clock
// ticks. -1 when the process's clock is unreadable.
long long process_cpu_ns(pid_t pid, const fs::path& stat_file) {
  clockid_t clock{};
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec + children_cpu_ns(stat_file);
}

// Nanoseconds on a processor so far per thread name (the first field of schedstat).
std::map<std::string, long long> thread_cpu_ns(pid_t pid) {
  std::map<std::string, long long> out;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string name = read_text(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    std::istringstream schedstat(read_text(task.path() / "schedstat"));
    long long ns = 0;
    if (schedstat >> ns && ns > 0) out[name] += ns;
  }
  return out;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until the log shows `ticks` scans; false when the engine ends first.
bool wait_for_ticks(pid_t pid, const fs::path& log, int ticks) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (count_of(read_text(log), "Kalshi scan:") >= ticks) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main() {
  const char* seconds_text = std::getenv("QUIET_SECONDS");
  const int seconds =
      seconds_text && std::atoi(seconds_text) > 0 ? std::atoi(seconds_text) : kDefaultSeconds;
  quorvane::testing::FakeExchange fake;
  serve_small_board(fake);
  const auto folder = quorvane::bench::trading_paper_folder("quiet-engine");
  if (!folder) return 1;
  const fs::path& dir = folder->dir;
  const fs::path& log = folder->log;
  // As the desktop app starts it: sports mode ticks every 5 s.
  const pid_t pid = quorvane::bench::spawn_engine(
      folder->engine,
      quorvane::bench::paper_engine_args(dir, fake.base_url(),
                                         {"--supervisor-pid", std::to_string(getpid())}),
      dir / "home", log);
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";

  int result = 1;
  // Start-up and the first ticks (the scanner's first reads) are not quiet.
  if (!wait_for_ticks(pid, log, 2)) {
    std::fprintf(stderr, "quiet_engine: the engine did not tick:\n%s\n", read_text(log).c_str());
  } else {
    const int scans_before = count_of(read_text(log), "Kalshi scan:");
    const auto threads_before = thread_cpu_ns(pid);
    const long long before = process_cpu_ns(pid, stat);
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = process_cpu_ns(pid, stat);
    const double measured = std::chrono::duration<double>(Clock::now() - started).count();
    const auto threads_after = thread_cpu_ns(pid);
    const int ticks = count_of(read_text(log), "Kalshi scan:") - scans_before;

    for (const auto& [name, ns_after] : threads_after) {
      const auto was = threads_before.find(name);
      const long long used = ns_after - (was == threads_before.end() ? 0 : was->second);
      if (used > 0) std::fprintf(stderr, "  %s: %.1f ms\n", name.c_str(), used / 1e6);
    }
    if (before >= 0 && after >= before && ticks > 0) {
      const double per_minute = static_cast<double>(after - before) / 1e6 * 60.0 / measured;
      std::printf(
          "quiet_engine: %.0f ms of CPU a minute (%.0f s measured, scaled to a minute; %d ticks) "
          "(target <= %.0f ms: %s)\n",
          per_minute, measured, ticks, kTargetMsPerMinute,
          per_minute <= kTargetMsPerMinute ? "met" : "MISSED");
      result = 0;
    } else {
      std::fprintf(stderr, "quiet_engine: no reading (%d ticks)\n", ticks);
    }
  }
  kill(pid, SIGTERM);
  quorvane::bench::reap(pid);
  fs::remove_all(dir);
  return result;
}
