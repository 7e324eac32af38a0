// The server address the user typed ("root@203.0.113.7:2222", "ssh://host/"), checked
// and split into user, host and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowind {

struct ServerAddress {
  std::string user = "root";
  std::string host;
  std::optional<std::uint16_t> port;  // none: ssh's default port
};

// Throws RemoteError with the sentence for the first fault found: nothing typed, a port
// that isn't a number from 0 to 65535, a host other than letters, digits, "-" and ".",
// or a user other than letters, digits, "-", "." and "_" (and not starting with "-",
// which ssh would read as an option).
ServerAddress parse_server_address(std::string_view typed);

}  // namespace marrowind
