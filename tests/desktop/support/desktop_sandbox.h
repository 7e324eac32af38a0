// A temporary home for black-box tests of the desktop side: HOME with its
// data directory and per-user directory, a resource folder holding the fake
// engine as binaries/quorvane-engine, the fake engine's script and record,
// and hand-started "engines" (strays) that end with the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/support/driver_process.h"
#include "tests/support/temp_dir.h"

namespace marrowind::testing {

// A process this test started; SIGKILLed and reaped when destroyed.
class ChildUnderTest {
 public:
  ChildUnderTest(const std::filesystem::path& program, const std::vector<std::string>& argv);
  ~ChildUnderTest();
  ChildUnderTest(const ChildUnderTest&) = delete;
  ChildUnderTest& operator=(const ChildUnderTest&) = delete;

  pid_t pid() const { return pid_; }
  bool running();               // not exited yet (collects an exit)
  std::optional<int> status();  // exit code or 128 + signal, once exited
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class DesktopSandbox {
 public:
  DesktopSandbox();

  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path home() const { return temp_ / "home"; }
  std::filesystem::path data_dir() const;
  std::filesystem::path user_dir() const { return home() / ".quorvane"; }
  std::filesystem::path resources() const { return temp_ / "resources"; }
  std::filesystem::path engine_program() const { return resources() / "binaries/quorvane-engine"; }

  // The fake engine's plan per mode ("sim", "live"), as fake_engine.json.
  void script(const nlohmann::json& plan);
  // Accepted legal terms, saved credentials, a saved server.
  void accept_legal_terms();
  void save_credentials_marker();
  void save_server(const std::string& host = "root@203.0.113.7");
  void write(const std::filesystem::path& relative_to_data_dir, const std::string& text);

  // Every record line of the fake engines, in order; filtered by event and pid.
  std::vector<nlohmann::json> events() const;
  std::vector<nlohmann::json> events(const std::string& event) const;
  std::vector<nlohmann::json> events_of(pid_t pid, const std::string& event = "") const;
  // The start record of every engine of a mode ("sim", "live").
  std::vector<nlohmann::json> starts(const std::string& mode) const;

  DriverOptions driver_options(bool startup = false) const;

  // A hand-started fake engine with these arguments; `argv0` as it shows in
  // the process list (default: the resource folder's quorvane-engine).
  std::unique_ptr<ChildUnderTest> start_stray(const std::vector<std::string>& args,
                                              const std::string& argv0 = "") const;
  // The arguments of a stray for a data directory and state file.
  std::vector<std::string> stray_args(const std::string& data_dir_text,
                                      const std::string& state_file) const;

 private:
  quorvane::testing::TempDir temp_;
};

// The process exists and is not a zombie.
bool process_alive(pid_t pid);
// /proc/<pid> no longer exists (gone and collected).
bool process_gone(pid_t pid);

std::string read_text(const std::filesystem::path& path);

}  // namespace marrowind::testing
