// The two questions that gate the live engine: are the current legal terms
// accepted on this computer, and are exchange credentials saved.
#pragma once

#include <filesystem>
#include <string_view>

namespace marrowind {

// The version of the licence and risk disclosure this build asks for.
inline constexpr std::string_view kCurrentLegalVersion = "2026-09-06";

// "legal_acceptance.json" in the data directory reads as JSON and its
// "accepted_version" is the current version.
bool legal_accepted(const std::filesystem::path& data_dir);

// "configured", else "credentials.json", exists in the per-user directory
// (neither is read).
bool credentials_configured(const std::filesystem::path& user_config_dir);

}  // namespace marrowind
