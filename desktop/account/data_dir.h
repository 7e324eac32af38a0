// Where the desktop application keeps its files: the home directory, the
// data directory "Library/Application Support/Quorvane" under it (on every
// platform), and the per-user directory ".quorvane" that the engines share.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace marrowind {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> process_env(const std::string& name);

// HOME; when unset or not valid UTF-8, USERPROFILE (same rule); else ".".
std::filesystem::path home_dir(const EnvLookup& env = process_env);

// home_dir() / "Library" / "Application Support" / "Quorvane".
std::filesystem::path data_dir(const EnvLookup& env = process_env);

// home_dir() / ".quorvane": api_token, configured, credentials.json.
std::filesystem::path user_config_dir(const EnvLookup& env = process_env);

// Creates `dir` with its missing parents (mode 0777 before the umask);
// failures are ignored: later file operations report their own.
void create_data_dir(const std::filesystem::path& dir);

}  // namespace marrowind
