// How long the window is blocked by the engine commands: 20 cycles of
// start_engine "sim" and stop_engine "sim" through marrowind-driver with the
// real engine of the bundle, against the in-process fake exchange (a board
// of 8 leagues). Each time runs from writing the command line to reading its
// reply. Targets: a start under 0.6 s, a stop under 0.5 s.
//
// Prints the median and the worst of each; exits 1 when a cycle fails (not
// when a target is missed). The driver is found beside this program's build
// folder (build/<preset>/test-bundle), or in MARROWIND_TEST_BUNDLE_DIR.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/desktop_driver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 20;
constexpr double kStartTarget = 0.6, kStopTarget = 0.5;

using quorvane::bench::driver_folder;
using quorvane::bench::serve_board;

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
  const fs::path driver_program = driver_folder() / "marrowind-driver";
  if (!fs::exists(driver_program) || !fs::exists(driver_folder() / "binaries/quorvane-engine")) {
    std::fprintf(stderr, "desktop_start_stop: no driver with its engine in %s (build first)\n",
                 driver_folder().c_str());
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
    quorvane::bench::DesktopDriver driver(driver_program, home, fake.base_url());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      nlohmann::json reply;
      const double start = driver.timed_call("start_engine", {{"mode", "sim"}}, reply);
      if (!reply.is_object() || !reply.contains("ok")) {
        std::fprintf(stderr, "cycle %d: start failed: %s\n", cycle, reply.dump().c_str());
        ++failures;
      }
      const double stop = driver.timed_call("stop_engine", {{"mode", "sim"}}, reply);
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
