// The per-user directory both local engines and the desktop app share:
// ~/.quorvane ($HOME first, else the account's home directory). It holds the
// credential file, the `configured` marker and the API token.
#pragma once

#include <filesystem>

namespace quorvane {

std::filesystem::path user_dir();

// Creates the directory with its parents and sets it to 0700 (a failure to
// set the mode is ignored). Throws std::filesystem::filesystem_error when it
// cannot be created.
void ensure_user_dir(const std::filesystem::path& dir);

}  // namespace quorvane
