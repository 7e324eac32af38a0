// How long a local simulation reset holds the window: 10 reset_simulation
// calls through marrowind-driver with the real engine of the bundle, against
// the in-process fake exchange (a board of 8 leagues). Each time runs from
// writing the command line to reading its reply, the new engine's port:
// graceful stop, the stray looks, the archive, the new engine's start and its
// port. Target: under 1 s.
//
// Prints the median and the worst; exits 1 when a reset fails (not when the
// target is missed). The driver is found beside this program's build folder
// (build/<preset>/test-bundle), or in MARROWIND_TEST_BUNDLE_DIR.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/desktop_driver.h"
#include "bench/market_text.h"
#include "tests/fakes/fake_exchange.h"

namespace {

namespace fs = std::filesystem;

constexpr int kResets = 10;
constexpr double kTarget = 1.0;

using quorvane::bench::driver_folder;
using quorvane::bench::serve_board;

}  // namespace

int main() {
  const fs::path driver_program = driver_folder() / "marrowind-driver";
  if (!fs::exists(driver_program) || !fs::exists(driver_folder() / "binaries/quorvane-engine")) {
    std::fprintf(stderr, "desktop_reset: no driver with its engine in %s (build first)\n",
                 driver_folder().c_str());
    return 1;
  }
  quorvane::testing::FakeExchange fake;
  serve_board(fake);
  char pattern[] = "/tmp/bench-desktop-reset-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path home = pattern;

  std::vector<double> seconds;
  int failures = 0;
  {
    quorvane::bench::DesktopDriver driver(driver_program, home, fake.base_url());
    nlohmann::json reply;
    driver.timed_call("start_engine", {{"mode", "sim"}}, reply);
    if (!reply.contains("ok")) {
      std::fprintf(stderr, "the engine did not start: %s\n", reply.dump().c_str());
      return 1;
    }
    for (int i = 0; i < kResets; ++i) {
      const double took =
          driver.timed_call("reset_simulation", {{"balance", 1000 + 250.5 * i}}, reply);
      if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_number_unsigned()) {
        std::fprintf(stderr, "reset %d failed: %s\n", i, reply.dump().c_str());
        ++failures;
      }
      seconds.push_back(took);
    }
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);

  std::sort(seconds.begin(), seconds.end());
  const double median = (seconds[kResets / 2 - 1] + seconds[kResets / 2]) / 2;
  std::printf(
      "desktop_reset: %d local resets, real engine: median %.3f s, worst %.3f s (target under "
      "%.1f s: %s)\n",
      kResets, median, seconds.back(), kTarget, seconds.back() < kTarget ? "met" : "missed");
  return failures == 0 ? 0 : 1;
}
