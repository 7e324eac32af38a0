/*
 * Carries out the page's server commands. server_key and server_log touch only local files.
 * server_control and server_disconnect first load the saved server record and reject with the same
 * sentence when there is none. server_control turns a mode and an action into a fixed remote
 * command and returns its output. server_disconnect can bring the bots' accounts home before it
 * deletes the record and starts the local engines. A RemoteError becomes a one-sentence rejection.
 */
#include "desktop/commands/server_commands.h"

#include <string>

#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/base/text.h"
#include "desktop/remote/account_download.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/server_key.h"
#include "desktop/remote/server_record.h"
#include "desktop/remote/server_services.h"
#include "desktop/supervisor/engine_supervisor.h"

namespace marrowind {
namespace {

constexpr const char* kNoServer = "no server is connected";
constexpr const char* kForgotten =
    "This app has forgotten the server. Anything still running there keeps running.";
constexpr const char* kMovedBack =
    "The bots are stopped on the server and running on this computer again.";
constexpr const char* kBackupsKept = " This computer's older copies were kept as .bak files.";

}  // namespace

CommandResult server_key(const DesktopApp& app) {
  try {
    return CommandResult::reply(ensure_server_key(app.state.data_dir));
  } catch (const RemoteError& e) {
    return CommandResult::reject(e.what());
  }
}

CommandResult server_log(const DesktopApp& app) {
  std::string text;
  // A failed read and bytes that are not UTF-8 both give an empty reply, not a rejection, so the
  // page always receives text.
  if (read_whole_file(install_log_path(app.state.data_dir), text) != 0 || !is_valid_utf8(text))
    text.clear();
  return CommandResult::reply(std::move(text));
}

CommandResult server_control(const DesktopApp& app, std::string_view mode,
                             std::string_view action) {
  const auto& data_dir = app.state.data_dir;
  const auto server = load_server_info(data_dir);
  if (!server) return CommandResult::reject(kNoServer);
  // The mode is checked before the action, so a bad mode with a bad action is reported only as
  // "unknown bot".
  const auto service = service_for_mode(mode);
  if (!service) return CommandResult::reject("unknown bot");
  const auto command = service_action_command(*service, action);
  if (!command) return CommandResult::reject("unknown action");
  try {
    return CommandResult::reply(run_remote(data_dir, server->host, *command));
  } catch (const RemoteError& e) {
    return CommandResult::reject(e.what());
  }
}

CommandResult server_disconnect(const DesktopApp& app, bool move_back) {
  const auto& data_dir = app.state.data_dir;
  const auto server = load_server_info(data_dir);
  if (!server) return CommandResult::reject(kNoServer);
  std::string reply = kForgotten;
  if (move_back) {
    // The three remote steps run in order. An exception at any of them returns before the record
    // is deleted, so the server stays saved and no local engine is started.
    try {
      stop_server_bots(data_dir, server->host);
      download_accounts(data_dir, server->host);
      // unpack_accounts returns how many local files it moved aside; only a positive count adds
      // the .bak sentence.
      const int moved_aside = unpack_accounts(data_dir);
      reply = kMovedBack;
      if (moved_aside > 0) reply += kBackupsKept;
    } catch (const RemoteError& e) {
      return CommandResult::reject(e.what());
    }
  }
  // The record is removed only after a move back succeeds or when none was asked for.
  remove_file_quietly(server_info_path(data_dir));
  log_info("[server] {} the server {}", move_back ? "moved the bots back from" : "forgot",
           server->host);
  // move_back is passed through, so a plain forget and a move back call the engine start
  // differently.
  ensure_engines_running(app, move_back);
  return CommandResult::reply(std::move(reply));
}

}  // namespace marrowind
