// The fixture of the window tests: a desktop sandbox (temporary HOME with
// the fake engine in the resource folder), the program under test copied
// into that resource folder (the application looks for its engine beside
// itself), and launches of it. Prints every launch's standard error and the
// engines' records when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "tests/desktop/platform/window/window_process.h"
#include "tests/desktop/platform/window/x_display.h"
#include "tests/desktop/support/desktop_sandbox.h"
#include "tests/support/eventually.h"

namespace marrowind::testing {

using quorvane::testing::eventually;

// Repeats a press, click or drag until its effect is seen, and says whether it
// was: a loaded X server may swallow one (the pointer still held by a drag
// that is ending, a window not yet taking input), and a swallowed one changes
// nothing. Each try waits up to `settle` for the effect before the next.
inline bool act_until(const std::function<void()>& act, const std::function<bool()>& seen,
                      std::chrono::milliseconds settle = 10s, int tries = 5) {
  for (int i = 0; i < tries; ++i) {
    act();
    if (eventually(seen, settle)) return true;
  }
  return false;
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every launch ends before the next test starts.
    std::vector<std::string> err;
    for (auto& process : launches_) {
      process->signal(SIGTERM);
      process->wait_exit(30s);
      err.push_back(process->err_text());
    }
    launches_.clear();
    if (!HasFailure()) return;
    for (const auto& text : err) std::cerr << "--- window stderr ---\n" << text;
    std::cerr << "--- engine records ---\n";
    for (auto e : sandbox_.events()) {
      e.erase("env");
      std::cerr << e.dump() << "\n";
    }
  }

  // Installs `program` into the sandbox's resource folder (once) and starts it.
  WindowProcess& launch(const std::filesystem::path& program,
                        std::map<std::string, std::string> env = {},
                        std::vector<std::string> unset = {}) {
    const auto installed = sandbox_.resources() / program.filename();
    if (!std::filesystem::exists(installed)) std::filesystem::copy_file(program, installed);
    launches_.push_back(std::make_unique<WindowProcess>(
        WindowLaunch{installed, sandbox_.home(), std::move(env), std::move(unset)}));
    return *launches_.back();
  }

  // The one mapped window titled "Marrowind", once there is exactly one.
  std::string the_window() {
    std::string id;
    eventually([&] {
      const auto ids = visible_windows("Marrowind");
      if (ids.size() == 1) id = ids.front();
      return ids.size() == 1;
    });
    return id;
  }

  DesktopSandbox sandbox_;
  std::vector<std::unique_ptr<WindowProcess>> launches_;
};

}  // namespace marrowind::testing
