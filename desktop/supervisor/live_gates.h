// The two questions that gate the live engine: are the current legal terms
// accepted on this computer (legal_accepted, from the legal record), and are
// exchange credentials saved.
#pragma once

#include <filesystem>

#include "desktop/legal/legal_record.h"

namespace marrowind {

// "configured", else "credentials.json", exists in the per-user directory
// (neither is read).
bool credentials_configured(const std::filesystem::path& user_config_dir);

}  // namespace marrowind
