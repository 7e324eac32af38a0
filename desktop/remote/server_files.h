// The server folder in the data directory and the files in it. The folder holds the
// app's private ssh key, and server.json and install.log hold the server's API token, so
// the folder is kept 0700 (tightened whenever it is found looser) and every file the app
// writes there is 0600 before its first byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/base/os/unique_fd.h"

namespace marrowind {

// <data dir>/server, created with any missing parents (failures are left to the
// operation that then uses it).
std::filesystem::path server_dir(const std::filesystem::path& data_dir);

// Paths of files in the server folder; each creates the folder first.
std::filesystem::path server_key_path(const std::filesystem::path& data_dir);   // id_ed25519
std::filesystem::path known_hosts_path(const std::filesystem::path& data_dir);  // known_hosts
std::filesystem::path install_log_path(const std::filesystem::path& data_dir);  // install.log
std::filesystem::path server_info_path(const std::filesystem::path& data_dir);  // server.json
std::filesystem::path server_temp_path(const std::filesystem::path& data_dir);  // server.tmp
// download.tgz: the bots' accounts fetched back from the server.
std::filesystem::path download_archive_path(const std::filesystem::path& data_dir);
// upload/ and upload.tgz: what an install sends to the server.
std::filesystem::path upload_dir_path(const std::filesystem::path& data_dir);
std::filesystem::path upload_archive_path(const std::filesystem::path& data_dir);

enum class PrivateWrite {
  replace,  // emptied (created when missing)
  append,   // written at its end (created when missing)
};

// Opens `path` for writing as a file only its owner may read: created 0600, an existing
// file narrowed to 0600 before it is emptied or written. A symbolic link is not followed.
// On failure the result is invalid and errno tells why.
quorvane::os::UniqueFd open_private_file(const std::filesystem::path& path, PrivateWrite how);

// Appends `line` and a line feed to install.log, the progress and output of the last
// install, which the page shows while it runs (the file is made 0600 when new); failures
// are ignored.
void append_install_log(const std::filesystem::path& data_dir, std::string_view line);

// Reads the whole file into `bytes`; 0, or the error number of the failed open or read.
int read_whole_file(const std::filesystem::path& path, std::string& bytes);

}  // namespace marrowind
