/*
 * Finds the per-user directory under the home directory and creates it owner-only.
 */
#include "engine/credentials/user_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// Prefers a non-empty HOME, then the account's passwd entry, and falls back to the current
// directory when both are missing.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return ".";
}

}  // namespace

fs::path user_dir() { return home_dir() / ".quorvane"; }

void ensure_user_dir(const fs::path& dir) {
  fs::create_directories(dir);
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ignored);
}

}  // namespace quorvane
