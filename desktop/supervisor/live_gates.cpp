/*
 * Checks only whether either marker file exists and reads neither, so an empty or damaged file
 * still counts as configured.
 */
#include "desktop/supervisor/live_gates.h"

#include "desktop/base/file_text.h"

namespace marrowind {

bool credentials_configured(const std::filesystem::path& user_config_dir) {
  return path_exists(user_config_dir / "configured") ||
         path_exists(user_config_dir / "credentials.json");
}

}  // namespace marrowind
