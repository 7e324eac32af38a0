// A real OpenSSH server on 127.0.0.1 at a free port, standing in for the user's Linux
// server. The system's sshd runs in private mount, PID and network namespaces
// (`unshare -m -p -n -f --mount-proc`, so it needs root) where folders of a harness in the
// build tree are bound over /etc (a copy of the machine's, without its password hashes
// and host keys), /home, /opt, /root, /run and /tmp. The port is bound on this machine's
// loopback and handed in: the first process inside (ssh-server-gate) serves each
// connection with `sshd -i`, so whatever the server runs listens in its own network (its
// bots on 8787 and 8788 meet nothing of this machine's) and reaches nothing outside.
// Remote commands get PATH with stand-ins for systemctl, journalctl, apt-get and caddy
// first (ssh_server_standins.h). The machine's own files and users are never touched;
// stopping kills the namespace's first process, which ends everything inside. See
// tests/fakes/README.md.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvane::testing {

struct SshServerOptions {
  bool with_marrowind_user = false;  // the service user "marrowind" with /home/marrowind
  int port = 0;                      // 0: a free port
  std::filesystem::path harness;     // empty: a fresh folder in the build tree
  bool keep_harness = false;         // leave the harness behind (always, when named above)
  // Variables every remote command gets (sshd's SetEnv), beside PATH; no white space or
  // quotes in the values.
  std::map<std::string, std::string> session_environment;
  // false: no web server at all, neither the stand-in nor this machine's caddy (hidden
  // inside), as on a fresh server; the stand-in apt-get installs none either.
  bool with_proxy = true;
};

class SshServer {
 public:
  // Why an SshServer can't run here ("" when it can): tests skip with this message.
  static std::string unavailable_reason();

  // Builds the harness and starts sshd; throws std::runtime_error with sshd's log when it
  // doesn't come up.
  explicit SshServer(SshServerOptions options = {});
  ~SshServer();  // stop(), then the harness is removed unless kept
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  int port() const { return port_; }
  // "USER@127.0.0.1:PORT", the address as a user types it.
  std::string address(const std::string& user = "root") const;
  // The namespaces' first process (the gate) as seen from outside; inside it is 1.
  pid_t outer_pid() const { return init_pid_; }
  bool running() const;

  // Adds a public key line to the user's ~/.ssh/authorized_keys.
  void authorize_key(const std::string& public_key_line, const std::string& user = "root");
  // Replaces the host key, as a rebuilt server has; the next connection gets the new one.
  void regenerate_host_key();
  // Writes /etc/systemd/system/UNIT (".service" added when the name has no suffix).
  void install_unit(const std::string& unit, const std::string& text);
  // The stand-in systemctl then leaves the unit running on stop.
  void set_unit_ignores_stop(const std::string& unit, bool ignores = true);
  // A variable every unit started from now on gets, beside its Environment= lines.
  void add_unit_environment(const std::string& name, const std::string& value);
  // Places an executable first on the remote PATH (before the real one of that name).
  void install_program(const std::string& name, const std::string& text);
  // Every systemctl and journalctl call so far, one line each ("systemctl stop x").
  std::vector<std::string> service_calls() const;
  // The unit's journal (its output and the stand-in's lines), "" when it has none.
  std::string unit_journal(const std::string& unit) const;

  // The harness folder, and where a path inside the server lies in it
  // ("/home/marrowind/data" -> HARNESS/home/marrowind/data).
  const std::filesystem::path& harness() const { return harness_; }
  std::filesystem::path outside_path(const std::string& inside_path) const;

  // The server's network: `body` runs on a thread of its own joined to it, so the sockets
  // it makes are the server's (a client of its 127.0.0.1:8788, a fake it should reach).
  // Returns what `body` returns; rethrows what it throws.
  template <class Body>
  std::invoke_result_t<Body> in_network(Body&& body) const;
  // `argv` as a command that runs the program in the server's network (nsenter).
  std::vector<std::string> network_command(const std::vector<std::string>& argv) const;
  // "/proc/PID/ns/net" of the server's network.
  std::filesystem::path network_namespace() const;

  // Ends sshd and everything it started; safe to call twice.
  void stop();

 private:
  void build_harness();
  void launch(int listener);
  bool wait_until_serving(std::string& failure);
  void run_in_network(const std::function<void()>& body) const;
  std::filesystem::path fake_dir() const;

  SshServerOptions options_;
  std::filesystem::path harness_;
  bool remove_harness_ = false;
  int port_ = 0;
  pid_t unshare_pid_ = -1;
  pid_t init_pid_ = -1;
};

template <class Body>
std::invoke_result_t<Body> SshServer::in_network(Body&& body) const {
  using Result = std::invoke_result_t<Body>;
  if constexpr (std::is_void_v<Result>) {
    run_in_network(body);
  } else {
    std::optional<Result> result;
    run_in_network([&] { result.emplace(body()); });
    return std::move(*result);
  }
}

}  // namespace quorvane::testing
