// The programs the test ssh server puts first on PATH for remote commands: stand-ins for
// systemctl and journalctl, since no systemd runs on these machines, and for the package
// manager and the web server, which must not change the machine or face its network.
// See README.md.
#pragma once

namespace quorvane::testing {

// bash scripts; they keep their state in kSshServerStateDir (inside the server).
extern const char* const kSystemctlStandin;
extern const char* const kJournalctlStandin;
// apt-get: records the call, installs nothing, succeeds.
extern const char* const kAptGetStandin;
// caddy: records the call, runs nothing, succeeds ("caddy version" prints a version).
extern const char* const kCaddyStandin;
// The web server's unit, as its package would install it; it runs nothing but a wait.
extern const char* const kCaddyUnit;

// Where the server's own files live, as seen inside it (in its copy of /etc).
inline constexpr const char* kSshServerFakeDir = "/etc/ssh-server-fake";
inline constexpr const char* kSshServerStateDir = "/etc/ssh-server-fake/state";

}  // namespace quorvane::testing
