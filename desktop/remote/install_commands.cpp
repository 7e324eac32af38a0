/*
 * Builds the shell text that runs on the server. shell_quote wraps a value as one single-quoted
 * word, and the probe and install commands place the data folder and the quoted site into fixed
 * scripts.
 */
#include "desktop/remote/install_commands.h"

#include <fmt/format.h>

#include "desktop/remote/server_services.h"

namespace marrowind {

std::string shell_quote(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      // Example: it's becomes 'it'\''s', where the quote closes the word, an escaped quote follows
      // and the word reopens.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string bots_probe_command() {
  return fmt::format(
      "if ls {0}/veltrix_*state.json {0}/veltrix_*signals.db >/dev/null 2>&1; then echo "
      "HAS_BOTS; else echo NO_BOTS; fi",
      kServerDataDir);
}

std::string install_command(std::string_view site, bool with_import) {
  return fmt::format(
      "d=$(mktemp -d) && tar --no-same-owner --no-overwrite-dir -xzf - -C \"$d\" && bash "
      "\"$d/install.sh\" --site {}{}; rc=$?; [ -n \"$d\" ] && rm -rf \"$d\"; exit $rc",
      shell_quote(site), with_import ? " --import" : "");
}

}  // namespace marrowind
