// The remote shell commands of an install: the probe that asks whether the server already
// runs the bots, and the command that unpacks the upload (read from standard input) into a
// private folder of its own and runs the installer from there. Every value placed into
// their shell text goes through shell_quote, so whatever it holds reaches the remote shell
// as one word, unchanged.
#pragma once

#include <string>
#include <string_view>

namespace marrowind {

// `value` between single quotes, each single quote inside written as '\'' (close, an
// escaped quote, reopen): one shell word that means exactly `value`.
std::string shell_quote(std::string_view value);

// Prints HAS_BOTS when the server's data folder holds a state file and a signal database,
// else NO_BOTS.
std::string bots_probe_command();

// Unpacks the archive on standard input into a new folder made by mktemp (0700, so no
// other account on the server can change it; the files are root's, the folder keeps its
// mode), runs install.sh there with the site and, when asked, --import, removes the folder
// and exits with the installer's status. `site` is the validated host; it is quoted.
std::string install_command(std::string_view site, bool with_import);

}  // namespace marrowind
