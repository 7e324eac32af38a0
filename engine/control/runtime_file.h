// The runtime file that publishes the control interface's port, beside the
// state file (runtime.json, or runtime_paper.json by the "paper" rule of
// engine_files.h). It never holds the token.
#pragma once

#include <string>

namespace quorvane::control {

// The file's text: {"port", "host", "pid", "paper", "started_ts"}, two-space
// indentation, no trailing line break.
std::string runtime_info_text(int port, const std::string& host, int pid, bool paper,
                              double started_ts);

// Writes the file through "<name>.tmp" and an atomic rename; logs the result
// ("[API] runtime info → {path}") or the failure. Never throws.
void write_runtime_info(const std::string& state_json_path, const std::string& host, int port);

}  // namespace quorvane::control
