// The bots' data files that move between this computer and the server: each bot's
// signal database, state file with its booking journal and saved settings, and the
// simulation's bankroll.
// Exchange credentials are never among them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace marrowind {

// Where the bots keep these files on the user's server.
inline constexpr std::string_view kServerDataDir = "/home/marrowind/data";

// The names in order, each ".db" name directly followed by its "-wal" and "-shm"
// companions.
std::vector<std::string> with_db_companions(std::initializer_list<std::string_view> names);

// The nine data files with their database companions: thirteen names.
const std::vector<std::string>& bot_data_files();

// "{name}.bak-{stamp}": the name a local file is moved aside to.
std::string backup_name(std::string_view name, std::uint64_t stamp);

}  // namespace marrowind
