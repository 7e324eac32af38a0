/*
 * Runs a child program through LineChild with an environment built from the launch, and collects
 * its standard output: every line is kept, and lines that parse as JSON objects with a "report"
 * key are also queued as reports. The reader callbacks and the test thread share one mutex and
 * condition variable, so wait_report and wait_case block until a matching report arrives, output
 * closes, or the limit passes. run_case counts a case's earlier reports before sending its script,
 * so it only accepts a new report. A launch without https_proxy gets a RefusingProxy.
 */
#include "tests/desktop/platform/window/window_process.h"

#include <csignal>
#include <stdexcept>

namespace marrowind::testing {
namespace {

// `proxy`: the web proxy of a launch that names none ("" leaves it as it is).
std::vector<std::string> child_environment(const WindowLaunch& launch, const std::string& proxy) {
  // emplace never overwrites, so a value in launch.env beats the HOME and proxy values added here.
  std::map<std::string, std::string> set = launch.env;
  set.emplace("HOME", launch.home.string());
  if (!proxy.empty()) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
      set.emplace(name, proxy);
    // Local addresses bypass the refusing proxy, so fake servers on this machine stay reachable.
    set.emplace("no_proxy", "127.0.0.1,localhost");
  }
  std::vector<std::string> unset = launch.unset;
  // The web view's data and cache folders follow HOME, unless the launch sets them.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    // Without these the child would take this process's XDG folders; unset, they fall back under
    // the sandbox HOME.
    if (launch.env.count(name) == 0) unset.push_back(name);
  }
  return quorvane::testing::environment_with(set, unset);
}

}  // namespace

std::filesystem::path marrowind_binary() { return MARROWIND_BIN; }
std::filesystem::path test_shell_binary() { return MARROWIND_TEST_SHELL_BIN; }
std::filesystem::path test_app_binary() { return MARROWIND_TEST_APP_BIN; }

// proxy_ is declared before child_, so it is built first and its url is ready when the child's
// environment is made.
WindowProcess::WindowProcess(const WindowLaunch& launch)
    : proxy_(launch.env.count("https_proxy") ? nullptr : std::make_unique<RefusingProxy>()),
      child_(
          {launch.program.string()}, child_environment(launch, proxy_ ? proxy_->url() : ""),
          [this](const std::string& line) { on_line(line); },
          [this] {
            // Marks output closed so waiters stop early once no report can come.
            std::lock_guard guard(mutex_);
            output_closed_ = true;
            changed_.notify_all();
          }) {}

WindowProcess::~WindowProcess() {
  // A child that has already exited is not signalled; otherwise it gets SIGTERM, up to 15 s, then
  // a hard kill.
  if (!child_.wait_exit(0ms)) {
    child_.signal(SIGTERM);
    if (!child_.wait_exit(15s)) {
      child_.kill_hard();
    }
  }
}

void WindowProcess::on_line(const std::string& line) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing, so plain text lines
  // are kept only in lines_.
  const auto message = nlohmann::json::parse(line, nullptr, false);
  std::lock_guard guard(mutex_);
  lines_.push_back(line);
  if (message.is_object() && message.contains("report")) reports_.push_back(message["report"]);
  changed_.notify_all();
}

void WindowProcess::eval(const std::string& script) { child_.write_line(script); }

std::optional<nlohmann::json> WindowProcess::wait_report(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  // The predicate is rechecked on every notify; returning true because output closed ends the wait
  // with found still empty.
  changed_.wait_for(lock, limit, [&] {
    for (const auto& report : reports_) {
      if (match(report)) {
        found = report;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

namespace {

bool is_case(const nlohmann::json& report, const std::string& name) {
  return report.is_object() && report.value("case", "") == name;
}

}  // namespace

std::size_t WindowProcess::case_count(const std::string& name) const {
  std::lock_guard guard(mutex_);
  std::size_t count = 0;
  for (const auto& report : reports_) count += is_case(report, name);
  return count;
}

std::optional<nlohmann::json> WindowProcess::wait_case(const std::string& name, std::size_t skip,
                                                       std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& report : reports_) {
      // seen counts only this case's reports, so with skip 2 the third match is returned.
      if (is_case(report, name) && seen++ == skip) {
        found = report;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

nlohmann::json WindowProcess::run_case(const std::string& name, const nlohmann::json& params,
                                       std::chrono::milliseconds limit) {
  // Counted before the script is sent, so a report left from an earlier run of the same case is
  // not taken as the answer.
  const std::size_t earlier = case_count(name);
  // Dumping the name gives a quoted, escaped string literal, e.g. runCase("open", {"x":1}).
  eval("runCase(" + nlohmann::json(name).dump() + ", " + params.dump() + ")");
  const auto report = wait_case(name, earlier, limit);
  if (!report) throw std::runtime_error("no report of case " + name);
  if (report->contains("error")) {
    throw std::runtime_error("case " + name + " failed: " + (*report)["error"].dump());
  }
  // A report with neither "error" nor "ok" gives null here.
  return (*report)["ok"];
}

void WindowProcess::signal(int signo) { child_.signal(signo); }

std::optional<int> WindowProcess::wait_exit(std::chrono::milliseconds limit) {
  return child_.wait_exit(limit);
}

bool WindowProcess::running() { return child_.running(); }

std::string WindowProcess::err_text() const { return child_.err_text(); }

std::vector<std::string> WindowProcess::stdout_lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

}  // namespace marrowind::testing
