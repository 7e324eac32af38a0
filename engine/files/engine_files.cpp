/*
 * Derives every per-mode file path from the state file's path: absolute_state resolves it,
 * engine_files_dir takes its directory, and beside_state picks the live or paper name there.
 */
#include "engine/files/engine_files.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

fs::path absolute_state(const std::string& state_json_path) {
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(state_json_path), ec);
  // When the path cannot be made absolute, it is used as given.
  return ec ? fs::path(state_json_path) : path;
}

fs::path beside_state(const std::string& state_json_path, const char* live, const char* paper) {
  return engine_files_dir(state_json_path) / (is_paper_state_path(state_json_path) ? paper : live);
}

}  // namespace

bool is_paper_state_path(const std::string& state_json_path) {
  // Only the file name is checked: "/srv/paper/state.json" is live, "/srv/x/paper_state.json" is
  // paper.
  return absolute_state(state_json_path).filename().string().find("paper") != std::string::npos;
}

fs::path engine_files_dir(const std::string& state_json_path) {
  return absolute_state(state_json_path).parent_path();
}

fs::path persisted_config_path(const std::string& state_json_path) {
  return beside_state(state_json_path, "veltrix_config.json", "veltrix_paper_config.json");
}

fs::path pick_strategy_marker_path(const std::string& state_json_path) {
  return beside_state(state_json_path, ".veltrix_pick_strategy", ".veltrix_paper_pick_strategy");
}

fs::path runtime_file_path(const std::string& state_json_path) {
  return beside_state(state_json_path, "runtime.json", "runtime_paper.json");
}

fs::path engine_log_path(const std::string& state_json_path) {
  return beside_state(state_json_path, "bot.log", "paper-bot.log");
}

fs::path booking_journal_path(const std::string& state_json_path) {
  fs::path path = absolute_state(state_json_path);
  // += extends the file name itself, so "/d/state.json" becomes "/d/state.json.journal".
  path += ".journal";
  return path;
}

}  // namespace quorvane
