/*
 * Installs or updates the bots on a user's server over ssh, then decides where they run.
 * server_install checks legal acceptance, the app key and the bundled installer, starts a fresh
 * install.log, and probes the host for existing bots. decide_move uses the probe result and
 * `bring` to choose whether this computer's engines stop and which account files travel. transfer
 * packs and uploads those files, runs the installer and parses install.log into an InstallOutcome.
 * settle turns that outcome into the saved server record, stopped or restarted local engines, and
 * the reply.
 */
#include "desktop/commands/server_install.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/account/data_dir.h"
#include "desktop/base/file_text.h"
#include "desktop/base/log.h"
#include "desktop/base/text.h"
#include "desktop/legal/legal_record.h"
#include "desktop/remote/host_keys.h"
#include "desktop/remote/install_commands.h"
#include "desktop/remote/install_output.h"
#include "desktop/remote/install_upload.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_address.h"
#include "desktop/remote/server_files.h"
#include "desktop/remote/server_key.h"
#include "desktop/remote/server_record.h"
#include "desktop/supervisor/engine_stop.h"
#include "desktop/supervisor/engine_supervisor.h"
#include "desktop/supervisor/live_gates.h"
#include "desktop/update/update_settings.h"

namespace marrowind {

using quorvane::os::ChildResult;
namespace {

namespace fs = std::filesystem;

constexpr const char* kAcceptFirst =
    "Accept the licence and risk disclosure first (switch to Live once to see them) — a server "
    "runs your live bot too.";
constexpr const char* kUpdatingOnly =
    "    this server already has Marrowind — updating the program only";
constexpr const char* kStoppingHere =
    "    stopping the bots on this computer so their accounts can move over";
constexpr const char* kKeychainNote =
    "NOTE: your Kalshi key is kept in this computer's keychain, which can't be copied — add it "
    "once on the Connection screen after the install.";
constexpr const char* kEngineProgram = "quorvane-engine";

// What step 7 decided: whether this computer's bots were stopped to move, and which of
// their files go along.
struct Move {
  // True only once the engines here were stopped for the move; settle uses it to decide whether to
  // restart them on failure.
  bool moved = false;
  std::vector<fs::path> account_files;
};

Move decide_move(const DesktopApp& app, bool server_has_bots, bool bring) {
  const fs::path& data_dir = app.state.data_dir;
  Move move;
  // A server that already has bots only gets the program updated: no files move and the local
  // engines keep running, whatever `bring` says.
  if (server_has_bots) {
    append_install_log(data_dir, kUpdatingOnly);
    return move;
  }
  // Without `bring` the local bots keep running; only settle stops them, after the outcome is
  // known.
  if (!bring) return move;
  append_install_log(data_dir, kStoppingHere);
  stop_all_engines(app.state);
  const fs::path user_dir = user_config_dir();
  // Credentials that are configured but have no credentials file cannot travel in the upload, so
  // the log tells the user to add the key again.
  if (credentials_configured(user_dir) && !credentials_file_exists(user_dir))
    append_install_log(data_dir, kKeychainNote);
  move.moved = true;
  // The files are listed only after the engines stop. An empty list makes install_command's second
  // argument false.
  move.account_files = local_account_files(data_dir, user_dir);
  return move;
}

// Deletes upload.tgz when the install is over, however it ends: it may hold the key.
class UploadArchive {
 public:
  explicit UploadArchive(fs::path path) : path_(std::move(path)) {}
  // The destructor runs on every return and exception path of transfer, including the early return
  // on RemoteError.
  ~UploadArchive() { ::unlink(path_.c_str()); }
  UploadArchive(const UploadArchive&) = delete;
  UploadArchive& operator=(const UploadArchive&) = delete;

 private:
  fs::path path_;
};

// Steps that fail into the outcome: the upload, the command, the installer's run, and
// reading what it printed.
InstallOutcome transfer(const DesktopApp& app, std::string_view host, const Move& move,
                        const fs::path& installer_dir, std::string_view version) {
  const fs::path& data_dir = app.state.data_dir;
  const UploadArchive archive(upload_archive_path(data_dir));
  ChildResult ssh;
  try {
    gather_upload(data_dir, installer_dir, move.account_files, version);
    pack_upload(data_dir);
    // The address is parsed only to give install_command the bare host; run_installer gets `host`
    // as the user typed it.
    const ServerAddress address = parse_server_address(host);
    const std::string command = install_command(address.host, !move.account_files.empty());
    ssh = run_installer(data_dir, host, command);
  } catch (const RemoteError& e) {
    InstallOutcome failed;
    failed.error = e.what();
    return failed;
  }
  ::unlink(upload_archive_path(data_dir).c_str());
  std::string output;
  read_whole_file(install_log_path(data_dir), output);
  // Bytes cut in the middle of a UTF-8 sequence are replaced before parsing; ssh's exit result is
  // passed along with the text.
  return parse_install_output(utf8_replacing_each_cut_sequence(output), host, version, ssh);
}

// The outcome's first matching row: what happens to this computer's engines and the reply.
CommandResult settle(const DesktopApp& app, const InstallOutcome& outcome, bool moved) {
  const fs::path& data_dir = app.state.data_dir;
  const std::string failure = install_failure_text(outcome.error);
  // Row one: a server was reported and there is no error. The record is saved before any engine
  // stops, so a failed save rejects without stopping more engines here.
  if (outcome.server && !outcome.error) {
    try {
      save_server_info(data_dir, *outcome.server);
    } catch (const RemoteError& e) {
      return CommandResult::reject(e.what());
    }
    // When the bots moved, decide_move already stopped the engines; an update-only or no-bring
    // install stops them now, because the server now runs the bots.
    if (!moved) stop_all_engines(app.state);
    log_info("[server] installed version {} on {}", outcome.server->version, outcome.server->host);
    return CommandResult::reply(server_info_reply(*outcome.server));
  }
  // Row two: there is an error, but the services started and a server was reported. The engines
  // here stop and the record is saved anyway; if that save throws, it is ignored and the same
  // rejection goes out.
  if (outcome.services_started && outcome.server) {
    stop_all_engines(app.state);
    try {
      save_server_info(data_dir, *outcome.server);
    } catch (const RemoteError&) {
    }
    return CommandResult::reject(fmt::format(
        "{} The bots did start on the server, so this app now shows them there.", failure));
  }
  // Row three: the services started but no server record came back, so the engines here stop and
  // the user is told to press Install again.
  if (outcome.services_started) {
    stop_all_engines(app.state);
    return CommandResult::reject(fmt::format(
        "{} The bots may be running on the server — press Install again to connect this app to "
        "them.",
        failure));
  }
  // Row four: engines here restart when this install stopped them, or when the server's services
  // were stopped and no server is saved. For example, moved=false, services_stopped=true and a
  // saved record fall through to the plain rejection.
  if (moved || (outcome.services_stopped && !load_server_info(data_dir))) {
    ensure_engines_running(app, true);
    return CommandResult::reject(
        fmt::format("{} Your bots on this computer are running again.", failure));
  }
  // Nothing changed here, so only the failure text is returned.
  return CommandResult::reject(failure);
}

}  // namespace

CommandResult server_install(const DesktopApp& app, std::string_view host, bool bring) {
  const fs::path& data_dir = app.state.data_dir;
  // The legal record's own check, the one the live engine's start is gated by.
  if (!legal_accepted(data_dir)) return CommandResult::reject(kAcceptFirst);
  // install.log is truncated once the legal check passes, so the log shows only this attempt.
  open_private_file(install_log_path(data_dir), PrivateWrite::replace);
  try {
    ensure_server_key(data_dir);
  } catch (const RemoteError& e) {
    return CommandResult::reject(e.what());
  }
  // The build must carry both install.sh and the engine program; a build missing either is refused
  // before any network contact.
  const fs::path installer_dir = app.resources / "server";
  if (!path_exists(installer_dir / "install.sh") ||
      !path_exists(installer_dir / "app" / kEngineProgram))
    return CommandResult::reject(fmt::format(
        "the server installer isn't inside this build (looked in {})", installer_dir.string()));

  append_install_log(data_dir, "==> Connecting to the server");
  // No saved server: an address the user forgot (or never used here) may now be a
  // rebuilt machine with a new host key.
  if (!load_server_info(data_dir)) forget_host_keys(data_dir, host);
  // The probe output matters only for its HAS_BOTS marker. A failed probe returns before anything
  // local has changed.
  bool server_has_bots = false;
  try {
    server_has_bots =
        run_remote(data_dir, host, bots_probe_command()).find("HAS_BOTS") != std::string::npos;
  } catch (const RemoteError& e) {
    append_install_log(data_dir, std::string("ERROR: ") + e.what());
    return CommandResult::reject(e.what());
  }

  // From here on the local engines may be stopped. Every later failure goes through settle, which
  // can restart them.
  const Move move = decide_move(app, server_has_bots, bring);
  // The same version goes into the upload and into parsing the outcome.
  const std::string& version = update::app_version();
  const InstallOutcome outcome = transfer(app, host, move, installer_dir, version);
  return settle(app, outcome, move.moved);
}

}  // namespace marrowind
