/*
 * Parses the typed address into a user, a host and an optional port. Each part is checked against
 * a small character set, and a RemoteError with the sentence for the first part that fails is
 * thrown.
 */
#include "desktop/remote/server_address.h"

#include <algorithm>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/remote_text.h"

namespace marrowind {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool only(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

// A decimal number from 0 to 65535, a leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // parse_port rejects a value as soon as it passes 65535, so a long digit string can't overflow
  // the unsigned. "+22" gives 22, and "70000" is rejected at its fifth digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ServerAddress parse_server_address(std::string_view typed) {
  std::string text = trim_white_space(typed);
  while (text.starts_with("ssh://")) text.erase(0, 6);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty())
    throw RemoteError("Type the server's address (its IP address, like 203.0.113.7).");

  ServerAddress address;
  std::string rest = text;
  // The first "@" splits off the user, so any second "@" stays in the host and fails its character
  // check.
  if (const auto at = text.find('@'); at != std::string::npos) {
    address.user = text.substr(0, at);
    rest = text.substr(at + 1);
  }

  address.host = rest;
  if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string before = rest.substr(0, colon);
    // Only a single colon marks a port. With two or more colons, as in an IPv6 address, the whole
    // text stays the host and fails the check, because ":" isn't allowed there. "root@host:" gives
    // an empty port text, which parse_port rejects.
    if (before.find(':') == std::string::npos) {
      const std::string port_text = rest.substr(colon + 1);
      address.port = parse_port(port_text);
      if (!address.port) throw RemoteError(marrowind::quoted(port_text) + " isn't a port number");
      address.host = before;
    }
  }

  if (address.host.empty() || !only(address.host, "-."))
    throw RemoteError(marrowind::quoted(address.host) + " doesn't look like a server address");
  if (address.user.empty() || !only(address.user, "-._") || address.user.front() == '-')
    throw RemoteError(marrowind::quoted(address.user) + " doesn't look like a user name");
  return address;
}

}  // namespace marrowind
