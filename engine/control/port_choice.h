// Choosing and binding the control interface's listening port in one step:
// every candidate is bound for real and the first socket that binds is the
// one the server keeps, so no other program can take the port in between.
#pragma once

#include <functional>
#include <optional>

namespace quorvane::control {

struct PortBinder {
  // Binds the port; true when it is now held.
  std::function<bool(int port)> bind;
  // Binds a port the system chooses; nothing when no socket can be bound.
  std::function<std::optional<int>()> bind_any;
};

struct PortChoice {
  int port = 0;
  bool bound = false;  // false: nothing is held; the server keeps trying `port`
};

// 0: a port the system chooses ("[API] auto-selected free port {chosen}");
// throws std::runtime_error when none can be bound. Otherwise the requested
// port when it binds; when busy and `strict`, the requested port unbound
// (with the strict warning); else the first of the next `tries` ports that
// binds (with the "already in use" warning), or the requested port unbound
// with the "all in use" error. Ports above 65535 are never tried.
PortChoice choose_port(const PortBinder& binder, int requested, bool strict, int tries = 20);

}  // namespace quorvane::control
