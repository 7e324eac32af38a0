// One shell command run on the user's server through ssh.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marrowind {

// Runs `remote_command` on the server at the typed address with standard input from the
// null device and returns its whole standard output (not trimmed; bytes that aren't
// UTF-8 replaced). Throws RemoteError when it fails: the address's sentence; "couldn't
// run ssh (...)" when ssh can't be started; otherwise, for an exit status other than 0
// or an end by a signal, the rest of the last output line that begins "ERROR: ", or,
// when there is none, the sentence for ssh's error output (friendly_ssh_error).
std::string run_remote(const std::filesystem::path& data_dir, std::string_view typed_address,
                       const std::string& remote_command);

}  // namespace marrowind
