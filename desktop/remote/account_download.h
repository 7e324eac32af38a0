// Bringing the bots home from the server: stop both services there, fetch their data
// files as one archive, and put them into this computer's data directory, older local
// copies moved aside. The server's archive is not trusted: it is unpacked in a private
// folder of its own, and only the expected names, as plain files, come out of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace marrowind {

// Disables and stops both services on the server. Throws RemoteError "couldn't stop the
// bots on the server, so nothing was moved: <reason>" when ssh fails or one is still
// active.
void stop_server_bots(const std::filesystem::path& data_dir, std::string_view typed_address);

// Packs the data files the server has into download.tgz in the server folder (0600).
// Throws RemoteError: the system's error text when the archive can't be opened or ssh
// can't be started, the address's sentence, or, when the server has none of the files
// or the transfer fails, the sentence that the accounts are still safe on the server
// (the partial archive is deleted).
void download_accounts(const std::filesystem::path& data_dir, std::string_view typed_address);

// Unpacks download.tgz into the data directory and returns how many local files were
// moved aside (to "<name>.bak-<Unix seconds>", one stamp for all). Nothing local
// changes unless the archive unpacks and holds at least one expected file. The archive
// and the unpacking folder are removed whatever happens. Throws RemoteError.
int unpack_accounts(const std::filesystem::path& data_dir);

}  // namespace marrowind
