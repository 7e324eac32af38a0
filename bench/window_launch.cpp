// How long a launch takes to show something: 10 launches of marrowind to its
// window being mapped, and 10 of the window test shell to its page's first
// get_endpoints reply (the first thing the web UI asks), each measured from
// the spawn. Under a fresh Xvfb and session bus (the program runs itself
// again under xvfb-run and dbus-run-session), with one temporary HOME for
// all launches, the bundle's real engine started by each launch (pointed
// at a dead exchange address). Target: under 1 s each.
//
// Prints the median and the worst of each; exits 1 when a launch fails (not
// when a target is missed).
#include <X11/Xlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLaunches = 10;
constexpr double kTarget = 1.0;
constexpr auto kLimit = std::chrono::seconds(30);
constexpr const char* kUnderDisplay = "MARROWIND_BENCH_UNDER_XVFB";

// Runs this program again under its own X server and session bus.
[[noreturn]] void rerun_under_xvfb(char** argv) {
  setenv(kUnderDisplay, "1", 1);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {"xvfb-run",         "-a", "-s",         "-screen 0 1920x1080x24",
                                   "dbus-run-session", "--", self.string()};
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  execvp("xvfb-run", c_args.data());
  fmt::print(stderr, "cannot run xvfb-run ({}): install it with scripts/setup\n",
             std::strerror(errno));
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // its standard output
};

Child spawn(const fs::path& program, const std::vector<std::string>& env_extra) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& e : env_extra) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program.string();
  char* argv[] = {name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child child;
  if (posix_spawn(&child.pid, name.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  child.output = out[0];
  return child;
}

void end(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
  }
  if (child.output >= 0) close(child.output);
}

// Seconds from `start` until a top-level window titled "Marrowind" is mapped.
std::optional<double> wait_for_mapped_window(Display* display, Clock::time_point start) {
  const int fd = ConnectionNumber(display);
  while (Clock::now() - start < kLimit) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      char* name = nullptr;
      const bool ours = XFetchName(display, event.xmap.window, &name) && name &&
                        std::strcmp(name, "Marrowind") == 0;
      if (name) XFree(name);
      if (ours) return std::chrono::duration<double>(Clock::now() - start).count();
    }
    pollfd ready{fd, POLLIN, 0};
    poll(&ready, 1, 50);
  }
  return std::nullopt;
}

// Seconds from `start` until the child prints a line holding `text`.
std::optional<double> wait_for_line(const Child& child, const std::string& text,
                                    Clock::time_point start) {
  std::string pending;
  char buffer[4096];
  while (Clock::now() - start < kLimit) {
    pollfd ready{child.output, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = read(child.output, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(got));
    if (pending.find(text) != std::string::npos) {
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  return std::nullopt;
}

void print_figures(const std::string& what, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  const double median = (seconds[seconds.size() / 2] + seconds[(seconds.size() - 1) / 2]) / 2;
  fmt::print("{:<34} median {:.3f} s  worst {:.3f} s  (target < {:.1f} s{})\n", what, median,
             seconds.back(), kTarget, median < kTarget ? "" : ", MISSED");
}

}  // namespace

int main(int, char** argv) {
  if (std::getenv(kUnderDisplay) == nullptr) rerun_under_xvfb(argv);
  std::signal(SIGPIPE, SIG_IGN);

  const fs::path home = fs::temp_directory_path() / fmt::format("marrowind-bench-{}", getpid());
  const fs::path resources = home / "resources";
  fs::create_directories(resources / "binaries");
  const fs::path bundle = fs::path(MARROWIND_BIN).parent_path();
  fs::copy_file(bundle / "binaries/quorvane-engine", resources / "binaries/quorvane-engine");
  fs::copy_file(MARROWIND_TEST_SHELL_BIN, resources / "marrowind-test-shell");
  const std::vector<std::string> env = {"HOME=" + home.string(),
                                        "QUORVANE_KALSHI_HOST=http://127.0.0.1:9"};

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    fmt::print(stderr, "cannot open the X display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);

  bool failed = false;
  std::vector<double> mapped, replied;
  for (int i = 0; i < kLaunches && !failed; ++i) {
    const auto start = Clock::now();
    Child app = spawn(MARROWIND_BIN, env);
    const auto seconds = app.pid > 0 ? wait_for_mapped_window(display, start) : std::nullopt;
    end(app);
    XSync(display, True);  // drop this launch's events
    if (seconds)
      mapped.push_back(*seconds);
    else
      failed = true;
  }
  for (int i = 0; i < kLaunches && !failed; ++i) {
    const auto start = Clock::now();
    Child shell = spawn(resources / "marrowind-test-shell", env);
    const auto seconds = shell.pid > 0
                             ? wait_for_line(shell, "\"case\":\"firstEndpoints\",\"ok\"", start)
                             : std::nullopt;
    end(shell);
    if (seconds)
      replied.push_back(*seconds);
    else
      failed = true;
  }
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(home, ignored);

  if (failed) {
    fmt::print(stderr, "a launch did not get as far as it should within {} s\n", kLimit.count());
    return 1;
  }
  fmt::print("{} launches each, one HOME, under Xvfb:\n", kLaunches);
  print_figures("marrowind: window mapped", mapped);
  print_figures("test page: first get_endpoints", replied);
  return 0;
}
