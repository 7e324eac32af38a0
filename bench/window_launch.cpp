// How long a launch takes to show what the user waits for, read from what the
// window paints. 10 launches of the test app (marrowind with its web UI and
// the test channels of tests/desktop/platform/window/test_channels.h), each
// watched from its page's first frame (frame_recorder.js beside it), each
// timed from the spawn to
//   - the first paint (the page's first contentful paint), with what it
//     showed: the splash, or the connect gate;
//   - the balance shown: the first frame with the sidebar's balance figure
//     and the splash out of its way (gone, or faded below half).
// Under a fresh Xvfb and session bus (the program runs itself again under
// xvfb-run and dbus-run-session), one HOME for all launches (the first is a
// first run), the bundle's real engine against the in-process fake exchange.
// Each launch's engines have ended before the next one starts.
//
//   bench_window_launch [--app PROGRAM] [--engine PROGRAM]
//
// --app and --engine take another build's test app and engine, to compare.
// Prints the median and the worst of each figure beside its target; exits 1
// when a launch fails (not when a target is missed).
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_driver.h"
#include "engine/base/os/child_spawn.h"
#include "tests/fakes/fake_exchange.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kLaunches = 10;
constexpr double kFirstPaintTarget = 0.5;
constexpr double kBalanceTarget = 1.0;
constexpr auto kLimit = std::chrono::seconds(60);
constexpr const char* kUnderDisplay = "MARROWIND_BENCH_UNDER_XVFB";
constexpr const char* kRecorder =
    QUORVANE_SOURCE_DIR "/tests/desktop/platform/window/frame_recorder.js";

struct Options {
  fs::path app = MARROWIND_TEST_APP_BIN;
  fs::path engine = fs::path(MARROWIND_BIN).parent_path() / "binaries/quorvane-engine";
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--app" && i + 1 < argc) {
      options.app = argv[++i];
    } else if (arg == "--engine" && i + 1 < argc) {
      options.engine = argv[++i];
    } else {
      fmt::print(stderr, "usage: bench_window_launch [--app PROGRAM] [--engine PROGRAM]\n");
      std::exit(2);
    }
  }
  return options;
}

// Runs this program again under its own X server and session bus.
[[noreturn]] void rerun_under_xvfb(int argc, char** argv) {
  setenv(kUnderDisplay, "1", 1);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {"xvfb-run",         "-a", "-s",         "-screen 0 1920x1080x24",
                                   "dbus-run-session", "--", self.string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  execvp("xvfb-run", c_args.data());
  fmt::print(stderr, "cannot run xvfb-run ({}): install it with scripts/setup\n",
             std::strerror(errno));
  std::exit(1);
}

double unix_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Child {
  pid_t pid = -1;
  quorvane::os::UniqueFd output;  // its standard output
};

Child spawn(const fs::path& program, const std::vector<std::string>& env_extra) {
  quorvane::os::ChildSpec spec;
  spec.argv = {program.string()};
  spec.search_path = false;
  std::vector<std::string> env = env_extra;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced =
        std::any_of(env_extra.begin(), env_extra.end(),
                    [&](const std::string& set) { return set.starts_with(name); });
    // The web view's data and cache folders follow HOME.
    if (!replaced && !name.starts_with("XDG_DATA_HOME=") && !name.starts_with("XDG_CACHE_HOME=")) {
      env.push_back(entry);
    }
  }
  spec.env = std::move(env);
  spec.out = quorvane::os::ChildStream::pipe();
  quorvane::os::SpawnedChild spawned = quorvane::os::spawn_child(spec);
  if (!spawned.started()) return {};
  return {spawned.pid, std::move(spawned.out)};
}

void end(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
  }
  child.output.reset();
}

// Whether an engine of this data directory still runs (its command line names it).
bool engine_running(const fs::path& data_dir) {
  std::error_code error;  // processes come and go while the folder is read
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    std::ifstream in(entry->path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find("quorvane-engine") != std::string::npos &&
        line.find(data_dir.string()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// What one launch showed, in seconds from its spawn.
struct Launch {
  std::optional<double> first_paint;
  std::string first_look = "nothing";  // "splash", "gate" or "nothing"
  std::optional<double> balance_shown;
  json last_frame;  // for a launch that falls short
};

std::string look_of(const json& frame) {
  if (frame.value("gate", false)) return "gate";
  if (frame.value("splash", json()).is_number()) return "splash";
  return "nothing";
}

bool balance_in_view(const json& frame) {
  const json balance = frame.value("balance", json());
  const bool figure = balance.is_string() && balance != "—" && balance != "";
  const json splash = frame.value("splash", json());
  const bool splash_away = !splash.is_number() || splash.get<double>() <= 0.5;
  return figure && splash_away;
}

// Reads the page's reports until the balance is in view (or the limit passes).
Launch watch(const Child& child, double spawned_ms) {
  Launch launch;
  std::vector<json> frames;
  std::string pending;
  char buffer[8192];
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!launch.balance_shown && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{child.output.get(), POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = read(child.output.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end_of_line;
    while ((end_of_line = pending.find('\n')) != std::string::npos) {
      const json line = json::parse(pending.substr(0, end_of_line), nullptr, false);
      pending.erase(0, end_of_line + 1);
      if (!line.is_object() || !line.contains("report")) continue;
      const json& report = line["report"];
      if (report.contains("paint") &&
          report["paint"].value("name", "") == "first-contentful-paint") {
        const double at = report["paint"].value("at", 0.0);
        launch.first_paint = (at - spawned_ms) / 1000;
        // What that paint showed: the last frame drawn at or before it.
        for (const auto& frame : frames) {
          if (frame.value("at", 0.0) <= at) launch.first_look = look_of(frame);
        }
      } else if (report.contains("frame")) {
        frames.push_back(report["frame"]);
        launch.last_frame = frames.back();
        if (balance_in_view(frames.back())) {
          launch.balance_shown = (frames.back().value("at", 0.0) - spawned_ms) / 1000;
        }
      }
    }
  }
  return launch;
}

void print_figure(const std::string& what, std::vector<double> seconds, double target) {
  std::sort(seconds.begin(), seconds.end());
  const double median = (seconds[seconds.size() / 2] + seconds[(seconds.size() - 1) / 2]) / 2;
  fmt::print("{:<28} median {:.3f} s  worst {:.3f} s  (target <= {:.1f} s{})\n", what, median,
             seconds.back(), target, median <= target ? "" : ", MISSED");
}

// A folder that goes, with everything in it, when this object does.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

int run(const Options& options) {
  quorvane::testing::FakeExchange exchange;
  quorvane::bench::serve_board(exchange);

  const ScratchFolder scratch{fs::temp_directory_path() /
                              fmt::format("marrowind-bench-{}", getpid())};
  const fs::path& home = scratch.path;
  const fs::path resources = home / "resources";
  const fs::path data_dir = home / "Library/Application Support/Quorvane";
  fs::create_directories(resources / "binaries");
  fs::copy_file(options.engine, resources / "binaries/quorvane-engine");
  fs::copy_file(options.app, resources / "marrowind-test-app");
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "QUORVANE_KALSHI_HOST=" + exchange.base_url(),
                                  std::string("MARROWIND_TEST_DOCUMENT_START=") + kRecorder};
  for (const char* name : {"QUORVANE_ESPN_HOST", "QUORVANE_SOFASCORE_API_HOST",
                           "QUORVANE_SOFASCORE_WEB_HOST", "QUORVANE_PUSHOVER_URL"}) {
    env.push_back(std::string(name) + "=http://127.0.0.1:9");
  }

  bool failed = false;
  int gate_first = 0;
  std::vector<double> first_paints, balances;
  for (int i = 0; i < kLaunches && !failed; ++i) {
    while (engine_running(data_dir)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double spawned_ms = unix_ms();
    Child app = spawn(resources / "marrowind-test-app", env);
    const Launch launch = app.pid > 0 ? watch(app, spawned_ms) : Launch{};
    end(app);
    if (!launch.first_paint || !launch.balance_shown) {
      fmt::print(stderr, "launch {}: {} within {} s; its last frame: {}\n", i + 1,
                 launch.first_paint ? "the balance not shown" : "nothing painted", kLimit.count(),
                 launch.last_frame.dump());
      failed = true;
      break;
    }
    first_paints.push_back(*launch.first_paint);
    balances.push_back(*launch.balance_shown);
    gate_first += launch.first_look == "gate";
  }
  while (engine_running(data_dir)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (failed) return 1;
  fmt::print("{} launches of {}, one HOME, under Xvfb:\n", kLaunches, options.app.string());
  print_figure("first paint", first_paints, kFirstPaintTarget);
  print_figure("balance shown", balances, kBalanceTarget);
  fmt::print("{:<28} the connect gate in {} of {} launches (target: none)\n", "first paint showed",
             gate_first, kLaunches);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kUnderDisplay) == nullptr) rerun_under_xvfb(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(parse_options(argc, argv));
  } catch (const std::exception& error) {
    fmt::print(stderr, "bench_window_launch: {}\n", error.what());
    return 1;
  }
}
