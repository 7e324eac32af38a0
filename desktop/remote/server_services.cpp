/*
 * Builds the fixed remote shell commands for the two bot services. Each command is formatted from
 * constants only (kServerDataDir, a service's unit and log file, bot_data_files) and returned as
 * one string for the remote shell; nothing here quotes its inputs.
 */
#include "desktop/remote/server_services.h"

#include <fmt/format.h>

#include "desktop/account/account_files.h"

namespace marrowind {

std::optional<RemoteService> service_for_mode(std::string_view mode) {
  if (mode == "live") return kLiveService;
  // Any other mode gives nothing, leaving the caller to reject it.
  if (mode == "paper" || mode == "sim" || mode == "simulation") return kPaperService;
  return std::nullopt;
}

std::optional<std::string> service_action_command(const RemoteService& service,
                                                  std::string_view action) {
  // Both halves run even when the first fails; errors go to /dev/null, so a missing log still
  // leaves the separator and the journal lines.
  if (action == "log")
    return fmt::format(
        "tail -n 80 {}/{} 2>/dev/null; echo '--- service ---'; journalctl -u {} -n 15 "
        "--no-pager -o cat 2>/dev/null",
        kServerDataDir, service.log_file, service.unit);
  if (action == "stop")
    return fmt::format("systemctl disable --now {} >/dev/null 2>&1 && echo stopped", service.unit);
  if (action == "start")
    return fmt::format("systemctl enable --now {} >/dev/null 2>&1 && echo started", service.unit);
  if (action == "restart")
    return fmt::format("systemctl restart {} && echo restarted", service.unit);
  return std::nullopt;
}

// disable's own output and status are discarded, so each unit is checked afterwards: exit 3 when
// either is still active.
std::string stop_both_services_command() {
  return fmt::format(
      "systemctl disable --now {0} {1} >/dev/null 2>&1; systemctl is-active --quiet {0} && exit "
      "3; systemctl is-active --quiet {1} && exit 3; echo stopped",
      kLiveService.unit, kPaperService.unit);
}

std::string pack_data_files_command() {
  std::string names;
  // Joins the names with single spaces: {a, b} gives "a b".
  for (const std::string& name : bot_data_files()) names += (names.empty() ? "" : " ") + name;
  // set -- empties the positional list and the loop keeps only names that exist, so tar is given
  // no missing file.
  return fmt::format(
      "cd {} && set -- ; for f in {}; do [ -e \"$f\" ] && set -- \"$@\" \"$f\"; done; [ $# -gt 0 "
      "] || exit 4; tar -czf - \"$@\"",
      kServerDataDir, names);
}

}  // namespace marrowind
