/*
 * Turns an EngineCommand's fields into the engine's argument list, and resolves the database and
 * state paths the engine will use. mode_files supplies the default file names for each mode. args,
 * db_path and state_path all use it, so a field left empty resolves to the same name in all three.
 */
#include "tests/support/engine_command.h"

#include <sstream>

namespace quorvane::testing {

// Both tables are function-local statics, so the returned reference stays valid for the rest of
// the program.
const ModeFiles& mode_files(bool simulation) {
  static const ModeFiles kSimulation{"veltrix_paper_signals.db", "veltrix_paper_state.json",
                                     "paper-bot.log", "runtime_paper.json"};
  static const ModeFiles kLive{"veltrix_signals.db", "veltrix_state.json", "bot.log",
                               "runtime.json"};
  return simulation ? kSimulation : kLive;
}

std::vector<std::string> EngineCommand::args() const {
  // The platform always comes first, and every other option is appended after it in a fixed order.
  std::vector<std::string> args = {"--platform", platform};
  const auto add = [&](const char* option, const std::string& value) {
    args.push_back(option);
    args.push_back(value);
  };
  if (simulation) args.push_back("--dry-run");
  if (sports_mode) args.push_back("--sports-mode");
  if (!data_dir.empty()) add("--data-dir", data_dir.string());
  // --db and --state are always passed, falling back to the mode's names, so the engine never
  // picks its own file names, even when data_dir is unset.
  add("--db", db.empty() ? mode_files(simulation).db : db);
  add("--state", state.empty() ? mode_files(simulation).state : state);
  add("--kalshi-host", exchange);
  // An api_port of 0 is still passed as "--api-port 0". Only an empty optional gives --no-api.
  if (api_port) {
    add("--api-port", std::to_string(*api_port));
  } else {
    args.push_back("--no-api");
  }
  if (!api_host.empty()) add("--api-host", api_host);
  if (start_paused) args.push_back("--start-paused");
  if (supervisor_pid) add("--supervisor-pid", std::to_string(*supervisor_pid));
  if (!strategy.empty()) add("--strategy", strategy);
  if (max_positions) add("--max-pos", std::to_string(*max_positions));
  if (interval) add("--interval", std::to_string(*interval));
  if (!harvest) args.push_back("--disable-harvest");
  // The interval is written through a stream, so 0.5 prints as "0.5" rather than std::to_string's
  // "0.500000".
  if (harvest_interval) {
    std::ostringstream text;
    text << *harvest_interval;
    add("--harvest-interval", text.str());
  }
  // Extra arguments go last, after every named option.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::filesystem::path EngineCommand::db_path() const {
  // With operator/, an absolute name replaces data_dir, and with data_dir empty a relative name
  // stays relative.
  return data_dir / (db.empty() ? mode_files(simulation).db : db);
}

std::filesystem::path EngineCommand::state_path() const {
  return data_dir / (state.empty() ? mode_files(simulation).state : state);
}

}  // namespace quorvane::testing
