#include "desktop/remote/ssh_command.h"

#include "desktop/remote/server_address.h"
#include "desktop/remote/server_files.h"

namespace marrowind {

namespace {

// A path as the value of an ssh "-o" option. ssh splits such values at white space (the
// data directory is under "Application Support") and expands "%" tokens in file names,
// so the path goes in double quotes, with '"' and '\' escaped and '%' doubled.
std::string ssh_option_path(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::vector<std::string> ssh_command(const std::filesystem::path& data_dir,
                                     std::string_view typed_address) {
  const ServerAddress address = parse_server_address(typed_address);
  std::vector<std::string> argv = {
      "ssh",
      "-i",
      server_key_path(data_dir).string(),
      "-o",
      "IdentitiesOnly=yes",
      "-o",
      "BatchMode=yes",
      "-o",
      "ConnectTimeout=20",
      "-o",
      "ServerAliveInterval=15",
      "-o",
      "ServerAliveCountMax=8",
      "-o",
      "StrictHostKeyChecking=accept-new",
      "-o",
      "LogLevel=ERROR",
      "-o",
      "UserKnownHostsFile=" + ssh_option_path(known_hosts_path(data_dir)),
  };
  if (address.port) {
    argv.push_back("-p");
    argv.push_back(std::to_string(*address.port));
  }
  argv.push_back(address.user + "@" + address.host);
  return argv;
}

}  // namespace marrowind
