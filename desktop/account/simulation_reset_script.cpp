/*
 * Builds the remote reset as a list of shell steps joined into one command line, run in the order
 * listed; only the directory and the balance text vary between calls.
 */
#include "desktop/account/simulation_reset_script.h"

#include <fmt/format.h>

#include <vector>

namespace marrowind {

// The file names in the steps are written out in full and match the simulation names in
// engine_files, with the same ".bak-" pattern that free_backup_second checks.
std::string remote_reset_command(std::string_view directory, std::string_view balance_text) {
  // The order matters: the service is stopped before any file moves, and paper_balance and the
  // pick marker are written before the service starts again, so the engine finds them when it
  // starts.
  const std::vector<std::string> pieces = {
      "set -e",
      "systemctl stop marrowind-paper",
      "for i in $(seq 1 20); do systemctl is-active --quiet marrowind-paper || break; sleep 0.5; "
      "done",
      fmt::format("if systemctl is-active --quiet marrowind-paper; then echo 'ERROR: {}'; exit 3; "
                  "fi",
                  kServerWouldNotStop),
      "ts=$(date +%s)",
      fmt::format("cd {}", directory),
      // The first free second, then the archive.
      "while [ -e veltrix_paper_signals.db.bak-$ts ] || [ -e veltrix_paper_signals.db.bak-$ts-wal "
      "] "
      "|| [ -e veltrix_paper_signals.db.bak-$ts-shm ] || [ -e veltrix_paper_state.json.bak-$ts ] "
      "|| [ -e veltrix_paper_state.json.bak-$ts.journal ]; do ts=$((ts + 1)); done; "
      "for f in veltrix_paper_signals.db veltrix_paper_state.json; do if [ -e \"$f\" ]; then mv "
      "\"$f\" \"$f.bak-$ts\"; fi; done",
      // The database's companions go with it: its WAL may hold committed rows.
      "for s in wal shm; do if [ -e \"veltrix_paper_signals.db-$s\" ]; then mv "
      "\"veltrix_paper_signals.db-$s\" \"veltrix_paper_signals.db.bak-$ts-$s\"; fi; done; rm -f "
      "veltrix_paper_state.json",
      // So does the state file's booking journal: bookings not yet folded into it.
      "if [ -e veltrix_paper_state.json.journal ]; then mv veltrix_paper_state.json.journal "
      "veltrix_paper_state.json.bak-$ts.journal; fi; rm -f veltrix_paper_state.json.journal",
      fmt::format("printf '%s' '{}' > paper_balance", balance_text),
      ": > .veltrix_paper_pick_strategy",
      "chown marrowind:marrowind paper_balance .veltrix_paper_pick_strategy",
      "chmod 600 paper_balance",
      "systemctl enable --now marrowind-paper >/dev/null 2>&1",
      "echo reset",
  };
  std::string command;
  for (const std::string& piece : pieces) {
    // A separator goes only between pieces, so the result neither starts nor ends with "; ".
    if (!command.empty()) command += "; ";
    command += piece;
  }
  return command;
}

}  // namespace marrowind
