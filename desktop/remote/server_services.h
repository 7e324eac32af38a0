// The two bots as services on the user's server ("marrowind-live", "marrowind-paper",
// with their data in /home/marrowind/data) and the fixed shell commands that start,
// stop, restart and read them. Only names chosen here enter the remote shell text,
// never anything the user typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/account/account_files.h"  // kServerDataDir

namespace marrowind {

struct RemoteService {
  std::string_view unit;      // the system service
  std::string_view log_file;  // its log in the server's data directory
};

inline constexpr RemoteService kLiveService{"marrowind-live", "bot.log"};
inline constexpr RemoteService kPaperService{"marrowind-paper", "paper-bot.log"};

// "live" is the live service; "paper", "sim" and "simulation" the simulation one.
std::optional<RemoteService> service_for_mode(std::string_view mode);

// The remote command of an action ("log", "stop", "start", "restart"); none for others.
std::optional<std::string> service_action_command(const RemoteService& service,
                                                  std::string_view action);

// Disables and stops both services; exits 3 when one is still active, else prints
// "stopped".
std::string stop_both_services_command();

// Packs those of the bots' data files that exist in the server's data directory as a
// gzip tar archive on standard output; exits 4 when there is none.
std::string pack_data_files_command();

}  // namespace marrowind
