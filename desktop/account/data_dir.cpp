/*
 * Derives the app's folders from a home directory found through whichever environment lookup is
 * passed, such as process_env.
 */
#include "desktop/account/data_dir.h"

#include <cstdlib>
#include <system_error>

#include "desktop/base/text.h"

namespace marrowind {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir(const EnvLookup& env) {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    // HOME is tried before USERPROFILE, and a value that is not valid UTF-8 is skipped as if it
    // were unset. With neither usable, the folders fall back to the current directory.
    if (auto value = env(name); value && is_valid_utf8(*value)) return *value;
  }
  return ".";
}

std::filesystem::path data_dir(const EnvLookup& env) {
  return home_dir(env) / "Library" / "Application Support" / "Quorvane";
}

std::filesystem::path user_config_dir(const EnvLookup& env) { return home_dir(env) / ".quorvane"; }

void create_data_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  // Errors are dropped, so a folder that could not be made goes unreported here.
  std::filesystem::create_directories(dir, ignored);
}

}  // namespace marrowind
