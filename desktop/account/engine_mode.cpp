/*
 * Maps the accepted mode words to the two engine modes, and maps each mode to its fixed set of
 * data-directory file names. The names are held in function-local statics, so the returned
 * references stay valid for the whole run.
 */
#include "desktop/account/engine_mode.h"

namespace marrowind {

std::optional<EngineMode> parse_mode(std::string_view text) {
  if (text == "sim" || text == "paper" || text == "simulation") return EngineMode::kSimulation;
  if (text == "live") return EngineMode::kLive;
  return std::nullopt;
}

const EngineFiles& engine_files(EngineMode mode) {
  static const EngineFiles simulation{"runtime_paper.json",           "veltrix_paper_signals.db",
                                      "veltrix_paper_state.json",     "paper-bot.log",
                                      ".veltrix_paper_pick_strategy", "simulation"};
  static const EngineFiles live{"runtime.json", "veltrix_signals.db",     "veltrix_state.json",
                                "bot.log",      ".veltrix_pick_strategy", "live"};
  // Any value other than kSimulation gets the live names.
  return mode == EngineMode::kSimulation ? simulation : live;
}

}  // namespace marrowind
