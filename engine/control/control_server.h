// The control interface's HTTP server: one listener kept from the moment its
// port is chosen, a worker pool for the handlers, and the relaunch loop on the
// thread "veltrix-api" (back-off 2 s doubling to 30 s) that brings a failed
// server back on the same port until stop(). The HTTP library is compiled in
// control_server.cpp alone; this header names none of it.
#pragma once

#include <memory>
#include <string>

namespace quorvane::control {

class Router;

struct ServerSettings {
  std::string host = "0.0.0.0";  // empty means every IPv4 interface too
  int port = 8787;               // 0: a port the system chooses
  bool strict_port = false;
};

class ControlServer {
 public:
  // Chooses and binds the port (see port_choice.h). Throws when port 0 finds
  // no port to bind.
  explicit ControlServer(ServerSettings settings);
  ~ControlServer();  // stop()
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Starts the thread "veltrix-api" serving `router`. Once only.
  void start(std::shared_ptr<const Router> router);

  // Polls up to `attempts` times, `interval_ms` apart, for a listening server.
  bool wait_listening(int attempts = 40, int interval_ms = 50) const;

  // The port chosen (also while nothing listens on it yet).
  int port() const;
  // The bind host as given.
  const std::string& host() const;

  // Stops the server and the relaunch loop and joins the thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::control
