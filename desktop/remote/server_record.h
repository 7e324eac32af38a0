// The saved record of the user's own server ("server.json" in the data
// directory's "server" folder): reading and saving it, its file form and its
// compact reply form. When a server is saved the bots run there and this
// computer starts no engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

struct ServerInfo {
  std::string host;  // the address as the user typed it, trimmed
  std::string url;   // the engines' base web address on the server
  std::string token;
  std::string version;             // the desktop version that made the install
  std::uint64_t installed_at = 0;  // Unix seconds
  bool https_ok = false;

  bool operator==(const ServerInfo&) const = default;
};

// A JSON object holding all six members with their types (others ignored);
// anything else is no server.
std::optional<ServerInfo> parse_server_info(std::string_view text);

// The saved record; nothing when missing, unreadable or incomplete.
std::optional<ServerInfo> load_server_info(const std::filesystem::path& data_dir);

// Writes the file form through "server.tmp" (0600 before its first byte) and a
// rename over server.json, so a reader sees the old record or the new one,
// never a mix. Throws RemoteError: "couldn't write <server.tmp>: <error>" when
// the temporary file can't be opened, else the system's error text alone.
void save_server_info(const std::filesystem::path& data_dir, const ServerInfo& info);

// The file form: one member per line, two-space indent, the record's order.
std::string server_info_file_text(const ServerInfo& info);

// The reply form: members in the record's order; as text, compact JSON.
nlohmann::ordered_json server_info_reply(const ServerInfo& info);
std::string server_info_to_json(const ServerInfo& info);

}  // namespace marrowind
