// The two engine modes and every per-mode name the supervisor uses. The mode
// is also the slot index: 0 simulation, 1 live.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

enum class EngineMode { kSimulation = 0, kLive = 1 };

inline constexpr EngineMode kBothModes[] = {EngineMode::kSimulation, EngineMode::kLive};

// "sim", "paper", "simulation" -> simulation; "live" -> live; else nothing.
// Exact and case-sensitive.
std::optional<EngineMode> parse_mode(std::string_view text);

// File names in the data directory.
struct EngineFiles {
  const char* runtime_file;  // published port (the engine writes it)
  const char* database;      // --db
  const char* state_file;    // --state
  const char* log_file;      // the engine's standard output and error
  const char* pick_marker;   // asks the engine to wait for a strategy choice
  const char* word;          // the mode in messages: "simulation" or "live"
};

const EngineFiles& engine_files(EngineMode mode);

inline std::size_t slot_index(EngineMode mode) { return static_cast<std::size_t>(mode); }

}  // namespace marrowind
