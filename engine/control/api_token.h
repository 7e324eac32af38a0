// The control interface's bearer token: the per-install token in
// ~/.quorvane/api_token (shared by both local engines and the desktop app),
// and the choice of the token in force for one run. No token value is ever
// written to the log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "engine/credentials/user_dir.h"

namespace quorvane::control {

// `random_bytes` from a cryptographic source in the URL-safe base64 alphabet
// without padding (24 bytes give 32 characters).
std::string make_token(std::size_t random_bytes);

struct InstallToken {
  std::string token;
  bool saved = false;  // false: a token for this run only (the file could not be written)
};

// Reads `dir`/api_token (trimmed); when it holds none, creates a 32-character
// token, written 0600 into a randomly named temporary file and published
// without replacing: when another engine published first, its token is
// read and used instead, so two engines starting together agree.
InstallToken get_or_create_api_token(const std::filesystem::path& dir = user_dir());

// The token in force: `option` (the --api-token value, or VELTRIX_API_TOKEN)
// when not empty, else the per-install token, else a 24-character token for
// this run only. Logs which kind was chosen.
std::string choose_api_token(const std::string& option,
                             const std::filesystem::path& dir = user_dir());

}  // namespace quorvane::control
