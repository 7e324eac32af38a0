/*
 * Builds and publishes the runtime file. runtime_info_text renders the fields as indented JSON.
 * write_runtime_info derives the file's path and the paper flag from the state file's path, adds
 * the process id and the current time, and writes the file atomically. Any failure becomes a
 * warning in the log.
 */
#include "engine/control/runtime_file.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/base/atomic_file.h"
#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/files/engine_files.h"
#include "engine/model/json.h"

namespace quorvane::control {

std::string runtime_info_text(int port, const std::string& host, int pid, bool paper,
                              double started_ts) {
  Json info;
  info["port"] = port;
  info["host"] = host;
  info["pid"] = pid;
  info["paper"] = paper;
  info["started_ts"] = started_ts;
  // With the replace handler, invalid UTF-8 in the host text is substituted instead of thrown, so
  // the dump cannot fail on odd host text.
  return info.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_runtime_info(const std::string& state_json_path, const std::string& host, int port) {
  try {
    const std::filesystem::path path = runtime_file_path(state_json_path);
    const bool paper = is_paper_state_path(state_json_path);
    write_file_atomic(
        path, runtime_info_text(port, host, static_cast<int>(::getpid()), paper, now_seconds()));
    log_api().info("[API] runtime info → {}", path.string());
  } catch (const std::exception& e) {
    log_api().warn("[API] couldn't write runtime info: {}", e.what());
  }
}

}  // namespace quorvane::control
