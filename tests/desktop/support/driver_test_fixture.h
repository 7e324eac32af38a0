// The fixture of the driver's black-box tests: a sandbox, drivers started in
// it, and what to print when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

#include "tests/desktop/support/desktop_sandbox.h"
#include "tests/desktop/support/driver_process.h"
#include "tests/support/eventually.h"

namespace marrowind::testing {

class DriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& d : drivers_) std::cerr << "--- driver stderr ---\n" << d->err_text();
    std::cerr << "--- engine records ---\n";
    for (auto e : sandbox_.events()) {
      e.erase("env");
      std::cerr << e.dump() << "\n";
    }
  }

  DriverProcess& start_driver(bool startup = false, std::map<std::string, std::string> env = {}) {
    DriverOptions options = sandbox_.driver_options(startup);
    options.env = std::move(env);
    drivers_.push_back(std::make_unique<DriverProcess>(options));
    return *drivers_.back();
  }

  // The pid of the only start record of a mode (0 when there is not exactly one).
  pid_t only_engine(const std::string& mode) const {
    const auto starts = sandbox_.starts(mode);
    return starts.size() == 1 ? starts.front()["pid"].get<pid_t>() : 0;
  }

  bool file_exists(const std::string& name) const {
    return std::filesystem::exists(sandbox_.data_dir() / name);
  }

  DesktopSandbox sandbox_;
  std::vector<std::unique_ptr<DriverProcess>> drivers_;
};

using quorvane::testing::eventually;

}  // namespace marrowind::testing
