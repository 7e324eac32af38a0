// The one way this app runs ssh: its own key only, no prompts, its own known_hosts
// (a new server's host key is recorded on first contact and must match afterwards),
// 20 s to connect, keep-alives every 15 s, errors only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marrowind {

// The argument vector of ssh for the typed address: "ssh", the fixed options, "-p PORT"
// when the address names one, and "user@host". The known_hosts path is quoted for ssh's
// option parser, which would split it at the space of "Application Support". The caller appends the
// remote command as one more argument and chooses the standard streams (run_child). Throws
// RemoteError when the address doesn't parse.
std::vector<std::string> ssh_command(const std::filesystem::path& data_dir,
                                     std::string_view typed_address);

}  // namespace marrowind
