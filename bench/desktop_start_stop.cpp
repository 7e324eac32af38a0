// How long the window is blocked by the engine commands: 20 cycles of
// start_engine "sim" and stop_engine "sim" through marrowind-driver with the
// real engine of the bundle, against the in-process fake exchange (a board
// of 8 leagues). Each time runs from writing the command line to reading its
// reply. Targets: a start under 0.6 s, a stop under 0.5 s.
//
// Prints the median and the worst of each; exits 1 when a cycle fails (not
// when a target is missed). The bundle is found beside this program's build
// folder (build/<preset>/bundle), or in MARROWIND_BUNDLE_DIR.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/market_text.h"
#include "tests/fakes/fake_exchange.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 20;
constexpr double kStartTarget = 0.6, kStopTarget = 0.5;

fs::path bundle_dir() {
  if (const char* dir = std::getenv("MARROWIND_BUNDLE_DIR"); dir && *dir) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bundle";
}

void serve_board(quorvane::testing::FakeExchange& fake) {
  nlohmann::json series = nlohmann::json::array();
  int i = 0;
  for (const char* league : {"NBA", "NHL", "MLB", "NFL", "EPL", "UFC", "ATP", "WTA"}) {
    const std::string ticker = fmt::format("KX{}GAME", league);
    series.push_back({{"ticker", ticker}, {"title", "Game"}, {"category", "Sports"}});
    nlohmann::json rows = nlohmann::json::array();
    for (int g = 0; g < 10; ++g, ++i) {
      const std::string event = ticker + "-26MAR14" + quorvane::bench::letters(i, 6);
      const int bid = 20 + (i * 13) % 60;
      rows.push_back({{"ticker", event + "-H"},
                      {"event_ticker", event},
                      {"title", "Home at Away Winner?"},
                      {"status", "active"},
                      {"yes_bid_dollars", quorvane::bench::dollars(bid)},
                      {"yes_ask_dollars", quorvane::bench::dollars(bid + 1)},
                      {"volume_24h_fp", "1200.00"},
                      {"open_interest_fp", "800.00"},
                      {"close_time", "2026-03-15T03:00:00Z"}});
    }
    fake.set_markets(ticker, rows);
  }
  fake.set_series(series);
}

class Driver {
 public:
  Driver(const fs::path& program, const fs::path& home, const std::string& kalshi_host) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string text = *e;
      env[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
    env["HOME"] = home.string();
    env["QUORVANE_KALSHI_HOST"] = kalshi_host;
    for (const char* name : {"QUORVANE_ESPN_HOST", "QUORVANE_SOFASCORE_API_HOST",
                             "QUORVANE_SOFASCORE_WEB_HOST", "QUORVANE_PUSHOVER_URL"}) {
      env[name] = "http://127.0.0.1:9";
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string(), no_startup = "--no-startup";
    char* argv[] = {path.data(), no_startup.data(), nullptr};

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) {
      std::fprintf(stderr, "cannot start %s\n", argv[0]);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(null_fd);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }

  ~Driver() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    fclose(output_);
  }

  // Seconds from sending the command to its reply; the reply in `reply`.
  double timed_call(const std::string& cmd, const std::string& mode, nlohmann::json& reply) {
    const std::string line =
        nlohmann::json({{"id", ++id_}, {"cmd", cmd}, {"args", {{"mode", mode}}}}).dump() + "\n";
    const auto start = Clock::now();
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    char* text = nullptr;
    size_t size = 0;
    const bool got = getline(&text, &size, output_) > 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    reply = got ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    free(text);
    return seconds;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  long id_ = 0;
};

std::pair<double, double> median_and_worst(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.back()};
}

void report(const char* what, const std::vector<double>& seconds, double target) {
  const auto [median, worst] = median_and_worst(seconds);
  std::printf("desktop_start_stop: %-5s median %.3f s, worst %.3f s (target under %.1f s: %s)\n",
              what, median, worst, target, worst < target ? "met" : "missed");
}

}  // namespace

int main() {
  const fs::path driver_program = bundle_dir() / "marrowind-driver";
  if (!fs::exists(driver_program) || !fs::exists(bundle_dir() / "binaries/quorvane-engine")) {
    std::fprintf(stderr, "desktop_start_stop: no bundle at %s (build first)\n",
                 bundle_dir().c_str());
    return 1;
  }
  quorvane::testing::FakeExchange fake;
  serve_board(fake);
  char pattern[] = "/tmp/bench-desktop-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path home = pattern;

  std::vector<double> starts, stops;
  int failures = 0;
  {
    Driver driver(driver_program, home, fake.base_url());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      nlohmann::json reply;
      const double start = driver.timed_call("start_engine", "sim", reply);
      if (!reply.is_object() || !reply.contains("ok")) {
        std::fprintf(stderr, "cycle %d: start failed: %s\n", cycle, reply.dump().c_str());
        ++failures;
      }
      const double stop = driver.timed_call("stop_engine", "sim", reply);
      if (!reply.is_object() || !reply.contains("ok")) {
        std::fprintf(stderr, "cycle %d: stop failed: %s\n", cycle, reply.dump().c_str());
        ++failures;
      }
      starts.push_back(start);
      stops.push_back(stop);
    }
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);

  std::printf("desktop_start_stop: %d start_engine/stop_engine \"sim\" cycles, real engine\n",
              kCycles);
  report("start", starts, kStartTarget);
  report("stop", stops, kStopTarget);
  return failures == 0 ? 0 : 1;
}
