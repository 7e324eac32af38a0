// The protected-file store: credentials.json in the per-user directory,
// {"api_key_id": ..., "private_key_pem": ...} with two-space indentation,
// mode 0600. Also the `configured` marker beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/credentials/credential_pair.h"

namespace quorvane {

inline constexpr const char* kCredentialFileName = "credentials.json";
inline constexpr const char* kMarkerFileName = "configured";

// The members of the credential file, trimmed; an empty member is absent. A
// missing or unreadable file, or one that is not a JSON object, reads as both
// absent. Never throws.
CredentialPair read_credential_file(const std::filesystem::path& dir);

// Creates the directory (0700) and replaces the file through a ".creds...tmp"
// temporary file. Throws std::runtime_error or std::filesystem::filesystem_error.
void write_credential_file(const std::filesystem::path& dir, const std::string& api_key_id,
                           const std::string& private_key_pem);

// Deletes the file; a failure is ignored.
void remove_credential_file(const std::filesystem::path& dir);

// The marker's content trimmed; nothing when it is missing, unreadable or empty.
std::optional<std::string> read_marker(const std::filesystem::path& dir);
// Creates the directory (0700) and writes `backend` into the marker in place
// (no line break, no link followed). Throws std::runtime_error.
void write_marker(const std::filesystem::path& dir, const std::string& backend);
// Deletes the marker when it exists. Throws std::runtime_error.
void remove_marker(const std::filesystem::path& dir);

}  // namespace quorvane
