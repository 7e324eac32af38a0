// A real OpenSSH server on 127.0.0.1 at a free port, standing in for the user's Linux
// server. The system's sshd runs in private mount and PID namespaces
// (`unshare -m -p -f --mount-proc`, so it needs root) where folders of a harness in the
// build tree are bound over /etc (a copy of the machine's, without its password hashes
// and host keys), /home, /opt, /root, /run and /tmp. Remote commands get PATH with
// stand-ins for systemctl, journalctl, apt-get and caddy first (ssh_server_standins.h). The
// machine's own files and users are never touched; stopping kills the namespace's first process,
// which ends everything inside. See tests/fakes/README.md.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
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
  // The namespace's first process (sshd) as seen from outside; its pid file says 1.
  pid_t outer_pid() const { return init_pid_; }
  bool running() const;

  // Adds a public key line to the user's ~/.ssh/authorized_keys.
  void authorize_key(const std::string& public_key_line, const std::string& user = "root");
  // Replaces the host key and has sshd load it (SIGHUP); returns once it listens again.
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

  // Ends sshd and everything it started; safe to call twice.
  void stop();

 private:
  void build_harness();
  void launch();
  bool wait_until_listening(std::string& failure);
  std::filesystem::path fake_dir() const;

  SshServerOptions options_;
  std::filesystem::path harness_;
  bool remove_harness_ = false;
  int port_ = 0;
  pid_t unshare_pid_ = -1;
  pid_t init_pid_ = -1;
};

}  // namespace quorvane::testing
