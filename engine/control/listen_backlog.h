// Widens the accept queue of the control interface's listening socket.
#pragma once

namespace quorvane::control {

// The HTTP library listens with a queue of 5 pending connections, so a burst
// of connects (a browser, the desktop app and a monitor at once) waits for
// SYN retries. Finds this process's listening IPv4 socket on `port` and
// re-listens with the system's maximum queue. Returns false when none is found.
bool widen_listen_backlog(int port);

}  // namespace quorvane::control
