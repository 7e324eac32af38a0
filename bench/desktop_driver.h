// marrowind-driver as a child of a benchmark: JSON lines in, one reply line
// out per call, its standard error on the null device; the engines reach only
// the given exchange and dead local addresses.
#pragma once

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/market_text.h"
#include "engine/base/clock.h"
#include "engine/base/os/child_spawn.h"
#include "tests/fakes/fake_exchange.h"

// The process's own environment, copied into the driver's below so the driver inherits every
// variable except the ones this class overrides.
extern char** environ;

namespace quorvane::bench {

// The driver's bundle-shaped folder beside this program's build folder
// (build/<preset>/test-bundle: marrowind-driver with the bundle's engine), or
// MARROWIND_TEST_BUNDLE_DIR.
inline std::filesystem::path driver_folder() {
  // An empty MARROWIND_TEST_BUNDLE_DIR counts as unset and falls back to the build folder.
  if (const char* dir = std::getenv("MARROWIND_TEST_BUNDLE_DIR"); dir && *dir) return dir;
  // /proc/self/exe names this benchmark's binary; two parent_path steps climb from the binary to
  // the folder that holds test-bundle.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
         "test-bundle";
}

// A board of 8 leagues of 10 one-sided games each.
inline void serve_board(quorvane::testing::FakeExchange& fake) {
  nlohmann::json series = nlohmann::json::array();
  int i = 0;
  // i keeps counting across leagues, so each of the 80 games gets its own letters(i, 6) event code
  // and bid.
  for (const char* league : {"NBA", "NHL", "MLB", "NFL", "EPL", "UFC", "ATP", "WTA"}) {
    const std::string ticker = fmt::format("KX{}GAME", league);
    series.push_back({{"ticker", ticker}, {"title", "Game"}, {"category", "Sports"}});
    nlohmann::json rows = nlohmann::json::array();
    for (int g = 0; g < 10; ++g, ++i) {
      const std::string event = ticker + "-26MAR14" + letters(i, 6);
      // The bid cycles through 20 to 79 cents with an ask one higher: i = 5 gives 20 + 65 % 60 =
      // 25, asked at 26.
      const int bid = 20 + (i * 13) % 60;
      rows.push_back({{"ticker", event + "-H"},
                      {"event_ticker", event},
                      {"title", "Home at Away Winner?"},
                      {"status", "active"},
                      {"yes_bid_dollars", dollars(bid)},
                      {"yes_ask_dollars", dollars(bid + 1)},
                      {"volume_24h_fp", "1200.00"},
                      {"open_interest_fp", "800.00"},
                      {"close_time", utc_iso_text(now_seconds() + 12 * 3600)}});
    }
    fake.set_markets(ticker, rows);
  }
  fake.set_series(series);
}

class DesktopDriver {
 public:
  DesktopDriver(const std::filesystem::path& program, const std::filesystem::path& home,
                const std::string& kalshi_host) {
    // Keyed by name, so the assignments below replace inherited values instead of adding a second
    // entry with the same name.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string text = *e;
      env[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
    env["HOME"] = home.string();
    env["QUORVANE_KALSHI_HOST"] = kalshi_host;
    // Port 9 on the loopback address: these services go to a dead local port, leaving the fake
    // exchange as the only one that answers.
    for (const char* name : {"QUORVANE_ESPN_HOST", "QUORVANE_SOFASCORE_API_HOST",
                             "QUORVANE_SOFASCORE_WEB_HOST", "QUORVANE_PUSHOVER_URL"}) {
      env[name] = "http://127.0.0.1:9";
    }
    quorvane::os::ChildSpec spec;
    spec.argv = {program.string(), "--no-startup"};
    spec.search_path = false;
    // Emplacing makes the child's environment exactly this list, built from the map in name order.
    spec.env.emplace();
    for (const auto& [k, v] : env) spec.env->push_back(k + "=" + v);
    spec.in = quorvane::os::ChildStream::pipe();
    spec.out = quorvane::os::ChildStream::pipe();
    quorvane::os::SpawnedChild child = quorvane::os::spawn_child(spec);
    // A driver that cannot start ends the whole benchmark with exit status 1.
    if (!child.started()) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      std::exit(1);
    }
    pid_ = child.pid;
    // release hands both descriptors to this object, which closes them in the destructor.
    input_ = child.in.release();
    output_ = fdopen(child.out.release(), "r");
  }

  ~DesktopDriver() {
    // The input is closed before waitpid so the driver reads end of file on its input; waitpid
    // then blocks until the driver exits.
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    fclose(output_);
  }

  // Copying is deleted because two copies would close the same descriptors and wait on the same
  // child twice.
  DesktopDriver(const DesktopDriver&) = delete;
  DesktopDriver& operator=(const DesktopDriver&) = delete;

  // Seconds from sending the command to reading its reply line (`reply`).
  double timed_call(const std::string& cmd, const nlohmann::json& args, nlohmann::json& reply) {
    const std::string line =
        nlohmann::json({{"id", ++id_}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
    const auto start = std::chrono::steady_clock::now();
    // A short or failed write returns -1 and leaves `reply` as it was.
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    char* text = nullptr;
    size_t size = 0;
    // getline sizes the buffer itself; when the output yields nothing, `reply` becomes a null JSON
    // value.
    const bool got = getline(&text, &size, output_) > 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Unparsable text gives a discarded JSON value instead of an exception, so callers test
    // is_object or contains.
    reply = got ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    // getline allocates with malloc, so free releases the buffer, also after a failed read.
    free(text);
    return seconds;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  long id_ = 0;
};

}  // namespace quorvane::bench
