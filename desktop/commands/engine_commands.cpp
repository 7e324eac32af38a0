/*
 * Builds the endpoint reply and starts or stops one engine, with the engine slots lock from
 * app.state held around each slot access. Starting checks the mode, a saved server, and for live
 * the legal record and credentials. It then reuses a running child or collects an exited one,
 * spawns under the lock, and releases the lock before waiting for the port.
 */
#include "desktop/commands/engine_commands.h"

#include <fmt/format.h>

#include "desktop/account/data_dir.h"
#include "desktop/base/file_text.h"
#include "desktop/base/text.h"
#include "desktop/remote/server_record.h"
#include "desktop/supervisor/engine_port.h"
#include "desktop/supervisor/engine_spawn.h"
#include "desktop/supervisor/engine_stop.h"
#include "desktop/supervisor/live_gates.h"

namespace marrowind {
namespace {

constexpr const char* kUnknownMode = "unknown mode";

// An empty slot gives running false with a null port and url; a running engine whose port can't be
// read yet also keeps both null.
nlohmann::ordered_json endpoint(const std::filesystem::path& data_dir, EngineMode mode,
                                bool running) {
  nlohmann::ordered_json entry;
  entry["running"] = running;
  entry["port"] = nullptr;
  entry["url"] = nullptr;
  if (running) {
    if (const auto port = read_engine_port(data_dir, mode)) {
      entry["port"] = *port;
      entry["url"] = fmt::format("http://127.0.0.1:{}", *port);
    }
  }
  return entry;
}

CommandResult from_port(const PortOrError& outcome) {
  // The variant holds either the port, which becomes a JSON number, or an error sentence.
  if (const auto* port = std::get_if<std::uint16_t>(&outcome)) return CommandResult::reply(*port);
  return CommandResult::reject(std::get<std::string>(outcome));
}

std::string server_sentence(const std::string& host) {
  return fmt::format(
      "Your bots run on your server ({}), so this app doesn't run its own. To run them on this "
      "computer again, use \"Move the bots back\" on the Run on a server screen.",
      host);
}

}  // namespace

nlohmann::ordered_json read_api_token() {
  const auto bytes = read_file_bytes(user_config_dir() / "api_token");
  // Invalid UTF-8 is answered as null rather than replaced, so a token is never sent in altered
  // form.
  if (!bytes || !is_valid_utf8(*bytes)) return nullptr;
  const std::string_view token = trim(*bytes);
  if (token.empty()) return nullptr;
  return std::string(token);
}

nlohmann::ordered_json get_endpoints(const DesktopApp& app) {
  const auto& data_dir = app.state.data_dir;
  // Both slots are read under one lock, so the two running flags agree with each other against any
  // start or stop.
  auto guard = app.state.engine_slots.lock();
  nlohmann::ordered_json reply;
  reply["token"] = read_api_token();
  reply["sim"] = endpoint(data_dir, EngineMode::kSimulation,
                          guard.slots()[EngineMode::kSimulation] != nullptr);
  reply["live"] =
      endpoint(data_dir, EngineMode::kLive, guard.slots()[EngineMode::kLive] != nullptr);
  // The data directory's bytes, with each invalid byte replaced, since a path need not be UTF-8.
  reply["data_dir"] = utf8_replacing_each_bad_byte(data_dir.string());
  if (const auto server = load_server_info(data_dir)) {
    reply["server"] = server_info_reply(*server);
  } else {
    reply["server"] = nullptr;
  }
  return reply;
}

CommandResult start_engine(const DesktopApp& app, std::string_view mode_text) {
  const auto mode = parse_mode(mode_text);
  if (!mode) return CommandResult::reject(kUnknownMode);
  const auto& data_dir = app.state.data_dir;
  if (const auto server = load_server_info(data_dir)) {
    return CommandResult::reject(server_sentence(server->host));
  }
  if (*mode == EngineMode::kLive) {
    if (!legal_accepted(data_dir)) {
      return CommandResult::reject(
          "The licence and risk disclosure have not been accepted on this computer. Live trading "
          "stays disabled until they are.");
    }
    if (!credentials_configured(user_config_dir())) {
      return CommandResult::reject(
          "No exchange credentials saved. Add your API key on the Connection screen before "
          "starting the live bot.");
    }
  }
  pid_t started = 0;
  {
    auto guard = app.state.engine_slots.lock();
    auto& child = guard.slots()[*mode];
    // A child still running keeps its slot; the reply is its port, or the starting sentence while
    // no port is written yet.
    if (child) {
      if (child->check() == ChildProcess::Check::kRunning) {
        return from_port(port_or_starting(read_engine_port(data_dir, *mode)));
      }
      // The exited child is collected before its handle is dropped, so it is not handed to the
      // background reaper.
      child->wait();
      child.reset();
    }
    SpawnOutcome spawned = spawn_engine(app.resources, data_dir, *mode);
    if (auto* error = std::get_if<std::string>(&spawned)) return CommandResult::reject(*error);
    child = std::move(std::get<std::unique_ptr<ChildProcess>>(spawned));
    // The pid is copied out so the port wait below runs after the lock is released, leaving the
    // slots free for other commands meanwhile.
    started = child->pid();
  }
  const PortWait waited = wait_for_engine_port(data_dir, *mode, started, start_port_wait_seconds());
  if (waited.ended) return CommandResult::reject(engine_ended_text(data_dir, *mode, *waited.ended));
  return from_port(port_or_timeout(waited.port, *mode));
}

CommandResult stop_engine(const DesktopApp& app, std::string_view mode_text) {
  const auto mode = parse_mode(mode_text);
  if (!mode) return CommandResult::reject(kUnknownMode);
  auto guard = app.state.engine_slots.lock();
  stop_engine_slot(app.state.data_dir, *mode, guard.slots(), StopKind::kGraceful);
  return CommandResult::reply(nullptr);
}

}  // namespace marrowind
