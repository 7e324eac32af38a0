// Runs marrowind or the test shell as a child for the window tests: HOME and
// the environment set per launch, standard input for the test shell's
// scripts, its report lines collected, standard error kept in a file. A launch
// that names no https_proxy gets a refusing one, so nothing it does reaches
// outside the machine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/platform/window/refusing_proxy.h"
#include "tests/support/line_child.h"

namespace marrowind::testing {

using namespace std::chrono_literals;

struct WindowLaunch {
  std::filesystem::path program;
  std::filesystem::path home;
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::vector<std::string> unset;          // removed from it
};

class WindowProcess {
 public:
  explicit WindowProcess(const WindowLaunch& launch);
  ~WindowProcess();  // TERM, a wait, then SIGKILL
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  pid_t pid() const { return child_.pid(); }

  // Test shell: runs one line of JavaScript in the page.
  void eval(const std::string& script);
  // Test shell: runCase(name, params) in the page; the report's "ok" value
  // (throws with the page's error, or when no report comes in time).
  nlohmann::json run_case(const std::string& name,
                          const nlohmann::json& params = nlohmann::json::object(),
                          std::chrono::milliseconds limit = 90s);
  // The first report (from the start of the run) that `match` accepts.
  std::optional<nlohmann::json> wait_report(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds limit = 60s);
  // The first report of this case ({case, ok} or {case, error}), counting
  // only reports that came after `skip` earlier ones of the same case.
  std::optional<nlohmann::json> wait_case(const std::string& name, std::size_t skip,
                                          std::chrono::milliseconds limit);
  std::size_t case_count(const std::string& name) const;

  void signal(int signo);
  // Its status (exit code or 128 + signal) once it has exited.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s);
  bool running();

  std::string err_text() const;
  std::vector<std::string> stdout_lines() const;

 private:
  void on_line(const std::string& line);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<nlohmann::json> reports_;
  bool output_closed_ = false;
  // The web proxy of a launch that names none: the window's update check (and anything else it
  // would fetch from outside) ends there, refused, and never leaves the machine.
  std::unique_ptr<RefusingProxy> proxy_;
  quorvane::testing::LineChild child_;  // last: its reader uses the members above
};

// The built programs.
std::filesystem::path marrowind_binary();
std::filesystem::path test_shell_binary();
std::filesystem::path test_app_binary();

}  // namespace marrowind::testing
