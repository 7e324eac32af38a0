// The programs the test ssh server puts first on PATH for remote commands: stand-ins for
// systemctl and journalctl, since no systemd runs on these machines. See README.md.
#pragma once

namespace quorvane::testing {

// bash scripts; they keep their state in kSshServerStateDir (inside the server).
extern const char* const kSystemctlStandin;
extern const char* const kJournalctlStandin;

// Where the server's own files live, as seen inside it (in its copy of /etc).
inline constexpr const char* kSshServerFakeDir = "/etc/ssh-server-fake";
inline constexpr const char* kSshServerStateDir = "/etc/ssh-server-fake/state";

}  // namespace quorvane::testing
