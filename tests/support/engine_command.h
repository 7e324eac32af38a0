// The built engine's command line from named options, for black-box tests:
//
//   EngineProcess engine(EngineCommand{.data_dir = dir.path(),
//                                      .exchange = fake.base_url(),
//                                      .strategy = "market_favorites",
//                                      .interval = 1}
//                            .args(),
//                        offline_env(dir.path()));
//
// By default a simulation (--dry-run) on Kalshi in sports mode, its files
// named as the desktop names them, no control interface and the exchange on
// a dead port; every option left unset is left to the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/offline_env.h"

namespace quorvane::testing {

// A mode's files in the data folder.
struct ModeFiles {
  const char* db;       // "veltrix_paper_signals.db" / "veltrix_signals.db"
  const char* state;    // "veltrix_paper_state.json" / "veltrix_state.json"
  const char* log;      // "paper-bot.log" / "bot.log", where the desktop sends the output
  const char* runtime;  // "runtime_paper.json" / "runtime.json", the published port
};
const ModeFiles& mode_files(bool simulation);

struct EngineCommand {
  std::string platform = "kalshi";
  bool simulation = true;  // --dry-run
  bool sports_mode = true;
  // --data-dir (empty: none); --db and --state ("" : the mode's names).
  std::filesystem::path data_dir = {};
  std::string db = "";
  std::string state = "";
  std::string exchange = std::string(kDeadHost) + "/trade-api/v2";  // --kalshi-host
  // --api-port (0: a free one; nothing: --no-api) and --api-host ("" : the engine's).
  std::optional<int> api_port = std::nullopt;
  std::string api_host = "";
  bool start_paused = false;
  std::optional<int> supervisor_pid = std::nullopt;
  // Unset: the engine's own.
  std::string strategy = "";
  std::optional<int> max_positions = std::nullopt;
  std::optional<int> interval = std::nullopt;  // seconds between scans
  bool harvest = true;                         // false: --disable-harvest
  std::optional<double> harvest_interval = std::nullopt;
  std::vector<std::string> extra = {};  // after all the above

  std::vector<std::string> args() const;
  // Where the engine keeps its files (relative names resolve in data_dir).
  std::filesystem::path db_path() const;
  std::filesystem::path state_path() const;
};

}  // namespace quorvane::testing
