#include "desktop/remote/host_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_address.h"
#include "desktop/remote/server_files.h"
#include "engine/base/os/child_run.h"

namespace marrowind {

using quorvane::os::ChildRun;
using quorvane::os::ChildStream;
using quorvane::os::run_child;

namespace {

// How known_hosts names a host: bare on ssh's default port, else "[host]:port".
std::string known_hosts_name(const ServerAddress& address) {
  if (!address.port || *address.port == 22) return address.host;
  return "[" + address.host + "]:" + std::to_string(*address.port);
}

}  // namespace

void forget_host_keys(const std::filesystem::path& data_dir, std::string_view typed_address) {
  ServerAddress address;
  try {
    address = parse_server_address(typed_address);
  } catch (const RemoteError&) {
    return;  // the probe reports the address's fault
  }
  const std::filesystem::path known_hosts = known_hosts_path(data_dir);
  struct stat status {};
  if (::lstat(known_hosts.c_str(), &status) != 0) return;
  ChildRun run;
  run.argv = {"ssh-keygen", "-R", known_hosts_name(address), "-f", known_hosts.string()};
  run.out = ChildStream::null_device();
  run.err = ChildStream::null_device();
  run_child(run);
  // ssh-keygen keeps the old file as known_hosts.old: the key it held is the stale one.
  ::unlink((known_hosts.string() + ".old").c_str());
}

}  // namespace marrowind
