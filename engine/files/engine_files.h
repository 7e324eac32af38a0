// Names of the per-mode files an engine keeps beside its state file.
//
// Everything derives from the state file's path: its directory (of the
// absolute path) holds the files, and an engine whose state file's base name
// contains "paper" (case-sensitive) takes the simulation names.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane {

// True when the base name of `state_json_path` contains "paper".
bool is_paper_state_path(const std::string& state_json_path);

// The directory of the absolute state path.
std::filesystem::path engine_files_dir(const std::string& state_json_path);

// "veltrix_config.json" / "veltrix_paper_config.json"
std::filesystem::path persisted_config_path(const std::string& state_json_path);
// ".veltrix_pick_strategy" / ".veltrix_paper_pick_strategy"
std::filesystem::path pick_strategy_marker_path(const std::string& state_json_path);
// "runtime.json" / "runtime_paper.json"
std::filesystem::path runtime_file_path(const std::string& state_json_path);
// "bot.log" / "paper-bot.log"
std::filesystem::path engine_log_path(const std::string& state_json_path);
// The booking journal: the state file's own name followed by ".journal"
// ("veltrix_paper_state.json.journal").
std::filesystem::path booking_journal_path(const std::string& state_json_path);

}  // namespace quorvane
