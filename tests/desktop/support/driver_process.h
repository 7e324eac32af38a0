// Runs the built marrowind-driver as a child for black-box tests: JSON lines
// in, replies matched by id, events collected, standard error to a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/line_child.h"

namespace marrowind::testing {

using namespace std::chrono_literals;

struct DriverReply {
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string err;       // when not
};

struct DriverOptions {
  std::filesystem::path program;           // empty: the build's driver (test-bundle/)
  std::filesystem::path home;              // HOME of the driver
  std::filesystem::path resources;         // --resources; empty: the driver's own folder
  bool startup = true;                     // false: --no-startup
  std::map<std::string, std::string> env;  // set on top of this process's environment
  std::vector<std::string> unset;          // removed from it
};

class DriverProcess {
 public:
  explicit DriverProcess(const DriverOptions& options);
  ~DriverProcess();  // closes input, waits a little, then SIGKILL
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  pid_t pid() const { return child_.pid(); }

  // Sends a command and waits for its reply (throws on time-out or exit).
  DriverReply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                   std::chrono::milliseconds limit = 120s);
  // Sends a hook with an id and waits for its acknowledgement.
  void hook(const std::string& name, std::chrono::milliseconds limit = 60s);
  // Writes one raw line.
  void send_line(const std::string& line);
  // Waits for the reply with this id (throws on time-out).
  DriverReply wait_reply(long id, std::chrono::milliseconds limit = 120s);
  long next_id() { return next_id_++; }

  // Ends the driver's input (it runs the exit hook and ends).
  void close_input();
  // Waits for the driver's exit; its status (exit code or 128 + signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s);
  void kill_hard();  // SIGKILL, then reaps it

  std::string err_text() const;                   // standard error so far
  std::vector<std::string> stdout_lines() const;  // every line so far

 private:
  void on_line(const std::string& line);

  long next_id_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<long, DriverReply> replies_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
  quorvane::testing::LineChild child_;  // last: its reader uses the members above
};

// The build's driver, at the top of test-bundle/ (the bundle's engine and
// server installer linked in beside it).
std::filesystem::path driver_binary();
// The fake engine program from tests/fakes.
std::filesystem::path fake_engine_binary();

}  // namespace marrowind::testing
