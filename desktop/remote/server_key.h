// The app's own ssh key pair (ed25519, no pass phrase) in the server folder.
#pragma once

#include <filesystem>
#include <string>

namespace marrowind {

// The public key line ("ssh-ed25519 AAAA... marrowind-app"). Makes the pair with
// ssh-keygen when either half is missing (a half pair is deleted and made anew; a server
// that knew the old key then has to be given the new one). Throws RemoteError.
std::string ensure_server_key(const std::filesystem::path& data_dir);

}  // namespace marrowind
