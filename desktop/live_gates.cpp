/*
 * Answers two gate questions from files: whether the legal record accepts this build's terms, and
 * whether credentials are set up in the user config directory.
 */
#include "desktop/live_gates.h"

#include <nlohmann/json.hpp>

#include "desktop/file_text.h"

namespace marrowind {

bool legal_accepted(const std::filesystem::path& data_dir) {
  const auto text = read_file_bytes(data_dir / "legal_acceptance.json");
  // A missing file, bad JSON or a value that is not an object all count as not accepted.
  if (!text) return false;
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return false;
  const auto version = record.find("accepted_version");
  return version != record.end() && version->is_string() &&
         version->get_ref<const std::string&>() == kCurrentLegalVersion;
}

bool credentials_configured(const std::filesystem::path& user_config_dir) {
  // Either marker file is enough; neither file's contents are read.
  return path_exists(user_config_dir / "configured") ||
         path_exists(user_config_dir / "credentials.json");
}

}  // namespace marrowind
