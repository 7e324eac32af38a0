// The built engine started as the desktop starts it, for black-box tests of
// its control interface: its own temporary HOME and data folder, the
// simulation or the live file names, a free API port, "--start-paused", the
// exchange at a given address (a dead port by default), every other outside
// service on a dead port, no credential or token variable of the surrounding
// environment. Calls go to the port of its runtime file with the token of
// its HOME.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/engine_command.h"
#include "tests/support/engine_process.h"
#include "tests/support/offline_env.h"

namespace quorvane::testing {

struct ControlledEngineOptions {
  bool simulation = true;  // --dry-run and the simulation file names
  std::string exchange = std::string(kDeadHost) + "/trade-api/v2";
  bool start_paused = true;  // false: trading from the first tick
  int api_port = 0;          // 0: a free port
  std::vector<std::string> extra_args = {};
  std::map<std::string, std::string> env = {};  // laid over the default environment
  std::string program = engine_binary();
  // Standard output and error appended to the mode's log file in the data
  // folder ("paper-bot.log" / "bot.log"), as the desktop sends them.
  bool output_to_log_file = false;
};

// A reply: status (-1 when the call failed) and the body parsed (discarded
// when not JSON).
struct ControlReply {
  int status = -1;
  nlohmann::ordered_json body;
  std::string text;
};

class ControlledEngine {
 public:
  explicit ControlledEngine(std::filesystem::path root);
  ~ControlledEngine();  // stop()
  ControlledEngine(const ControlledEngine&) = delete;
  ControlledEngine& operator=(const ControlledEngine&) = delete;

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path user_dir() const { return home() / ".quorvane"; }
  bool simulation() const { return options_.simulation; }
  std::filesystem::path state_path() const { return data() / files().state; }
  std::filesystem::path db_path() const { return data() / files().db; }
  std::filesystem::path log_path() const { return data() / files().log; }
  std::filesystem::path runtime_path() const { return data() / files().runtime; }
  std::filesystem::path csv_path() const { return data() / "veltrix_trades.csv"; }

  // Starts the engine and waits until its runtime file names the port (a
  // test failure when it never does).
  void start(ControlledEngineOptions options = {});
  // Starts the engine without waiting for anything.
  void launch(ControlledEngineOptions options = {});
  // Stops the engine through its shutdown sequence.
  void stop();

  EngineProcess& process() { return *process_; }
  std::string log() const;
  int port() const { return port_; }
  // The install's token ("" when the engine was given one of its own).
  const std::string& token() const { return token_; }

  ControlReply call(const std::string& method, const std::string& path,
                    const std::string& body = "") const;
  ControlReply get(const std::string& path) const { return call("GET", path); }
  ControlReply post(const std::string& path, const std::string& body = "") const {
    return call("POST", path, body);
  }

  nlohmann::json state_file() const;

 private:
  const ModeFiles& files() const { return mode_files(simulation()); }
  bool wait_published();

  std::filesystem::path root_;
  ControlledEngineOptions options_;
  std::unique_ptr<EngineProcess> process_;
  int port_ = 0;
  std::string token_;
};

}  // namespace quorvane::testing
