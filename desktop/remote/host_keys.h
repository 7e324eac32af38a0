// The host keys ssh recorded in the app's own known_hosts. A server's key is recorded on
// first contact and must match on every later one; when the user has forgotten a server
// (or never saved one), the address may now belong to a rebuilt machine, so its old key is
// removed before the install's first contact.
#pragma once

#include <filesystem>
#include <string_view>

namespace marrowind {

// Removes the typed address's entries from known_hosts with `ssh-keygen -R` (the host
// alone on port 22 or no port, "[host]:port" otherwise) and the backup ssh-keygen leaves.
// Every failure, an address that doesn't parse included, is ignored.
void forget_host_keys(const std::filesystem::path& data_dir, std::string_view typed_address);

}  // namespace marrowind
