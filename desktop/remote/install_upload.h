// What an install sends to the server, built in the server folder: upload/ holds the
// installer files from the app's resources, the app's version in app/VERSION and, when
// the bots move, their account files in import/; upload.tgz is that folder packed with
// tar. Both are private to this user (0700 / 0600 before the first byte), since the
// archive can carry the exchange key, and neither outlives the install. The install's one
// ssh run sends the archive: on the installer's standard input, with its standard output
// and error appended to install.log as they arrive (the page shows that file while the
// install runs).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/base/os/child_run.h"

namespace marrowind {

// Copies the installer tree: creates `destination` with its missing parents, then copies
// every folder and file of `source` (contents and permission bits), except entries named
// ".DS_Store" (a native engine leaves no compiled caches to skip). The first failure ends
// the copy and is returned.
std::error_code copy_program_files(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// The account files that exist here, in the order they are sent: the bots' thirteen data
// files in the data directory, then "credentials.json" and "configured" in the per-user
// directory.
std::vector<std::filesystem::path> local_account_files(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& user_dir);

// Whether the exchange key is kept in the file store (not only in the keychain).
bool credentials_file_exists(const std::filesystem::path& user_dir);

// Builds upload/ afresh (0700): the installer tree, import/ with `account_files` (each
// 0600 before its first byte) when there are any, and `version` in app/VERSION. Throws
// RemoteError: "couldn't gather the program files (...)" or "couldn't copy <file> (...)".
void gather_upload(const std::filesystem::path& data_dir,
                   const std::filesystem::path& installer_dir,
                   const std::vector<std::filesystem::path>& account_files,
                   std::string_view version);

// Packs upload/ into upload.tgz, made 0600 before tar writes into it (tar keeps a file's
// mode), and removes upload/ whatever happens. Throws RemoteError: "couldn't run tar
// (...)" or "couldn't pack the upload: ..." (a partial archive is deleted).
void pack_upload(const std::filesystem::path& data_dir);

// Runs `remote_command` on the server at the typed address with upload.tgz as its input
// and waits for its end. Throws RemoteError when it can't begin: "couldn't write the
// install log (...)", "couldn't read the upload (...)", the system's error text, or the
// address's sentence. ssh's own failures are in the result (and its messages in the log).
quorvane::os::ChildResult run_installer(const std::filesystem::path& data_dir,
                                        std::string_view typed_address,
                                        const std::string& remote_command);

}  // namespace marrowind
