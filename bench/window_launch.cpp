// How long marrowind, as shipped, takes from its exec to what the user waits
// for, read from the X server as a user would see it: 10 launches of the
// bundle's marrowind beside the bundle's engine, against the in-process fake
// exchange, one HOME for all launches (the first is a first run), each timed
// from the exec to
//   - the window on screen (mapped);
//   - the first paint: the first frame whose middle is not blank (one colour
//     all over), whatever it shows;
//   - the balance shown: the sidebar's balance figure drawn, at least half as
//     wide and half as bright as it is once the launch has settled (a splash
//     still over it, or a dash in its place, is neither).
// Where the balance figure is comes first from one launch of the test app
// (the same page in the same window, with test channels that say where the
// figure is once it shows). Under a fresh Xvfb and session bus (the program
// runs itself again under xvfb-run and dbus-run-session); each launch's
// engines have ended before the next one starts.
//
//   bench_window_launch [--app PROGRAM] [--engine PROGRAM]
//
// --app and --engine take another build's marrowind and engine, to compare.
// Prints the median and the worst of each figure beside its target; exits 1
// when a launch fails (not when a target is missed).
#include <fmt/format.h>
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
#include "tests/desktop/platform/window/window_frames.h"
#include "tests/desktop/platform/window/window_process.h"
#include "tests/fakes/fake_exchange.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using marrowind::testing::Area;
using marrowind::testing::WindowFrames;
using marrowind::testing::WindowImage;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kLaunches = 10;
constexpr double kFirstPaintTarget = 0.5;
constexpr double kBalanceTarget = 1.0;
constexpr auto kLimit = std::chrono::seconds(60);
// How long the balance figure must stay as it is for the launch to count as settled.
constexpr auto kSettled = std::chrono::seconds(1);
constexpr const char* kUnderDisplay = "MARROWIND_BENCH_UNDER_XVFB";
constexpr const char* kRecorder =
    QUORVANE_SOURCE_DIR "/tests/desktop/platform/window/frame_recorder.js";

struct Options {
  fs::path app = MARROWIND_BIN;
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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's environment with `extra` on top (the web view's data and cache
// folders follow HOME).
std::vector<std::string> launch_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(
        extra.begin(), extra.end(), [&](const std::string& set) { return set.starts_with(name); });
    if (!replaced && !name.starts_with("XDG_DATA_HOME=") && !name.starts_with("XDG_CACHE_HOME=")) {
      env.push_back(entry);
    }
  }
  return env;
}

// A launch of the program, its output on the null device; TERMed and collected when it goes.
class Launched {
 public:
  Launched(const fs::path& program, const std::vector<std::string>& env) {
    quorvane::os::ChildSpec spec;
    spec.argv = {program.string()};
    spec.search_path = false;
    spec.env = launch_environment(env);
    spec.out = quorvane::os::ChildStream::null_device();
    spec.err = quorvane::os::ChildStream::null_device();
    pid_ = quorvane::os::spawn_child(spec).pid;
  }
  ~Launched() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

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

void wait_for_engines_to_end(const fs::path& data_dir) {
  while (engine_running(data_dir)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One colour all over.
bool blank(const WindowImage& image) {
  return std::all_of(image.pixels.begin(), image.pixels.end(),
                     [&](std::uint32_t pixel) { return pixel == image.pixels.front(); });
}

int luminance(std::uint32_t pixel) {
  return static_cast<int>(
      (((pixel >> 16) & 0xFF) * 299 + ((pixel >> 8) & 0xFF) * 587 + (pixel & 0xFF) * 114) / 1000);
}

// The figure drawn in an image of its place: how bright it is above its background (the
// darkest pixel), and how many columns hold a pixel at least half that bright.
struct Figure {
  int contrast = 0;
  int columns = 0;
};

int columns_brighter_than(const WindowImage& image, int level) {
  int columns = 0;
  for (int x = 0; x < image.width; ++x) {
    for (int y = 0; y < image.height; ++y) {
      if (luminance(image.at(x, y)) > level) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

int darkest(const WindowImage& image) {
  int level = 255;
  for (std::uint32_t pixel : image.pixels) level = std::min(level, luminance(pixel));
  return level;
}

// Shown: as wide as half the settled figure, at half its contrast or more.
bool shows(const WindowImage& image, const Figure& settled, int background) {
  return settled.columns > 0 &&
         2 * columns_brighter_than(image, background + settled.contrast / 2) >= settled.columns;
}

// Where the sidebar's balance figure is once it shows, in window pixels: one launch of the
// test app (the same page in the same window), asked through its test channels.
std::optional<Area> balance_place(const fs::path& test_app, const fs::path& home,
                                  const std::vector<std::string>& env) {
  std::map<std::string, std::string> set;
  for (const std::string& entry : env) {
    set[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  set["MARROWIND_TEST_DOCUMENT_START"] = kRecorder;
  marrowind::testing::WindowProcess app({test_app, home, set, {}});
  const auto balance_in_view = [](const json& report) {
    if (!report.contains("frame")) return false;
    const json& frame = report["frame"];
    const json balance = frame.value("balance", json());
    return balance.is_string() && balance != "—" && balance != "" &&
           frame.value("splash", json()).is_null();
  };
  if (!app.wait_report(balance_in_view, kLimit)) return std::nullopt;
  app.eval(
      "(() => { const r = document.getElementById('qs-balance').getBoundingClientRect();"
      " window.webkit.messageHandlers.report.postMessage(JSON.stringify("
      "{balance_place: {x: r.left, y: r.top, width: r.width, height: r.height}})); })()");
  const auto place =
      app.wait_report([](const json& report) { return report.contains("balance_place"); }, kLimit);
  if (!place) return std::nullopt;
  const json& r = (*place)["balance_place"];
  // Whole pixels around it, and a little room for a wider figure to the left.
  const int x = static_cast<int>(r.value("x", 0.0)), y = static_cast<int>(r.value("y", 0.0));
  const int width = static_cast<int>(r.value("width", 0.0)) + 2;
  const int height = static_cast<int>(r.value("height", 0.0)) + 2;
  return Area{std::max(0, x - width / 2), y, width + width / 2, height};
}

// What one launch showed, in seconds from its exec.
struct Launch {
  std::optional<double> mapped, first_paint, balance_shown;
};

// Reads the window from the X server until the balance figure has settled (or the limit
// passes), then finds when it first showed.
Launch watch(WindowFrames& frames, Clock::time_point spawned, const Area& balance) {
  Launch launch;
  const auto deadline = spawned + kLimit;
  const auto mapped = frames.wait_for_map("Marrowind", kLimit);
  if (!mapped) return launch;
  launch.mapped = seconds_since(spawned);
  const WindowImage& first = mapped->first;
  const Area middle{first.width / 4, first.height / 4, first.width / 2, first.height / 2};

  struct Seen {
    double at;
    WindowImage figure;
  };
  std::vector<Seen> figures;
  if (!blank(first)) launch.first_paint = launch.mapped;
  auto unchanged_since = Clock::now();
  while (Clock::now() < deadline) {
    // A read every few milliseconds leaves the X server to the window's own drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    const auto centre = frames.image(mapped->window, middle);
    const double at = seconds_since(spawned);
    auto figure = frames.image(mapped->window, balance);
    if (!centre || !figure) break;  // the window went away
    if (!launch.first_paint && !blank(*centre)) launch.first_paint = at;
    if (figures.empty() || figures.back().figure.pixels != figure->pixels) {
      figures.push_back({at, std::move(*figure)});
      unchanged_since = Clock::now();
    } else if (launch.first_paint && Clock::now() - unchanged_since >= kSettled &&
               !blank(figures.back().figure)) {
      break;
    }
  }
  if (figures.empty()) return launch;
  const WindowImage& settled = figures.back().figure;
  const int background = darkest(settled);
  int brightest = 0;
  for (std::uint32_t pixel : settled.pixels) brightest = std::max(brightest, luminance(pixel));
  const Figure figure{brightest - background,
                      columns_brighter_than(settled, background + (brightest - background) / 2)};
  for (const Seen& seen : figures) {
    if (shows(seen.figure, figure, background)) {
      launch.balance_shown = seen.at;
      break;
    }
  }
  return launch;
}

void print_figure(const std::string& what, std::vector<double> seconds,
                  std::optional<double> target) {
  std::sort(seconds.begin(), seconds.end());
  const double median = (seconds[seconds.size() / 2] + seconds[(seconds.size() - 1) / 2]) / 2;
  std::string verdict;
  if (target)
    verdict =
        fmt::format("  (target <= {:.1f} s: {})", *target, median <= *target ? "met" : "MISSED");
  fmt::print("{:<26} median {:.3f} s  worst {:.3f} s{}\n", what, median, seconds.back(), verdict);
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
  const fs::path home = scratch.path / "home";
  const fs::path resources = scratch.path / "resources";
  const fs::path data_dir = home / "Library/Application Support/Quorvane";
  fs::create_directories(resources / "binaries");
  fs::create_directories(home);
  fs::copy_file(options.engine, resources / "binaries/quorvane-engine");
  fs::copy_file(options.app, resources / "marrowind");
  fs::copy_file(MARROWIND_TEST_APP_BIN, resources / "marrowind-test-app");
  // Nothing leaves the machine: the outside services are dead local addresses.
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "QUORVANE_KALSHI_HOST=" + exchange.base_url(),
                                  "https_proxy=http://127.0.0.1:9", "no_proxy=127.0.0.1"};
  for (const char* name : {"QUORVANE_ESPN_HOST", "QUORVANE_SOFASCORE_API_HOST",
                           "QUORVANE_SOFASCORE_WEB_HOST", "QUORVANE_PUSHOVER_URL"}) {
    env.push_back(std::string(name) + "=http://127.0.0.1:9");
  }

  // The test app in a HOME of its own, so that marrowind's first launch is a first run.
  const fs::path calibration_home = scratch.path / "calibration";
  fs::create_directories(calibration_home);
  std::vector<std::string> calibration_env = env;
  calibration_env.front() = "HOME=" + calibration_home.string();
  const auto balance =
      balance_place(resources / "marrowind-test-app", calibration_home, calibration_env);
  wait_for_engines_to_end(calibration_home);
  if (!balance) {
    fmt::print(stderr, "the test app never showed the balance within {} s\n", kLimit.count());
    return 1;
  }

  std::vector<double> mapped, first_paints, balances;
  for (int i = 0; i < kLaunches; ++i) {
    wait_for_engines_to_end(data_dir);
    WindowFrames frames;  // watching before the exec
    const auto spawned = Clock::now();
    Launched app(resources / "marrowind", env);
    const Launch launch = app.started() ? watch(frames, spawned, *balance) : Launch{};
    if (!launch.mapped || !launch.first_paint || !launch.balance_shown) {
      fmt::print(stderr, "launch {}: {} within {} s\n", i + 1,
                 !launch.mapped        ? "no window mapped"
                 : !launch.first_paint ? "nothing painted"
                                       : "the balance not shown",
                 kLimit.count());
      return 1;
    }
    mapped.push_back(*launch.mapped);
    first_paints.push_back(*launch.first_paint);
    balances.push_back(*launch.balance_shown);
  }
  wait_for_engines_to_end(data_dir);
  fmt::print("{} launches of {}, one HOME, under Xvfb, from exec:\n", kLaunches,
             options.app.string());
  print_figure("window on screen", mapped, std::nullopt);
  print_figure("first paint (not blank)", first_paints, kFirstPaintTarget);
  print_figure("balance shown", balances, kBalanceTarget);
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
