// The one shell command that resets the simulation account on the user's
// server: stop the simulation service (up to 20 checks half a second apart,
// else an "ERROR: " line and status 3 with nothing changed), archive the
// database with its "-wal" and "-shm", the state file and its booking journal
// under backup names for the first second from now that none of them has, write paper_balance
// (0600, owned by the service user), ask the engine to wait for a strategy,
// start the service again and print "reset". Under "set -e" any other failing
// step ends it with a non-zero status.
#pragma once

#include <string>
#include <string_view>

#include "desktop/account/account_files.h"  // kServerDataDir

namespace marrowind {

// The sentence the script prints (after "ERROR: ") when the service won't stop.
inline constexpr std::string_view kServerWouldNotStop =
    "the simulation bot on the server would not stop, so nothing was reset.";

// The command for `directory` and `balance_text`, both placed into the
// script as they are: callers pass kServerDataDir and the balance text of a
// positive finite number (digits and a point), nothing typed by the user.
std::string remote_reset_command(std::string_view directory, std::string_view balance_text);

}  // namespace marrowind
