// The control interface's HTTP server. Its port is chosen and bound in one
// step and the listener is kept from then on; the thread "veltrix-api" runs
// the relaunch loop (back-off 2 s doubling to 30 s) that brings a failed
// server back on the same port until stop().
//
// Requests are read asynchronously, one event loop per processor, so a
// connection that is waiting for bytes holds no thread. Every loop accepts
// from the one listening socket (the port is never shared with another
// socket), so a loop that is busy or not scheduled holds up no new
// connection; the loops serve the connections in turn, each to its end, so
// nothing passes between threads from a request to its reply unless its
// handler may wait. A reply is sent at once when the socket takes it whole.
// A request head must
// arrive within its deadline and a body may hold 1 MiB. A request head is
// refused with 400 when an HTTP/1.1 request names no Host, when it names more
// than one, or when it carries two Authorization headers; a request line
// longer than the head's limit gets 414, a longer head 431. Requests answered
// from memory are answered on the event loop; those whose handler may wait on
// the disk or the network run on a worker pool. Pipelined requests are
// answered in order. Between requests a connection keeps no reply and at
// most 16 KiB of read buffer, and once a burst of connections is over the
// memory they freed is handed back to the system. The HTTP library is
// compiled in control_server.cpp alone; this header names none of it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::control {

class Router;

// --- the port choice ---------------------------------------------------------------------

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

// Every candidate is bound for real and the first socket that binds is the
// one the server keeps, so no other program can take the port in between.
// 0: a port the system chooses ("[API] auto-selected free port {chosen}");
// throws std::runtime_error when none can be bound. Otherwise the requested
// port when it binds; when busy and `strict`, the requested port unbound
// (with the strict warning); else the first of the next `tries` ports that
// binds (with the "already in use" warning), or the requested port unbound
// with the "all in use" error. Ports above 65535 are never tried.
PortChoice choose_port(const PortBinder& binder, int requested, bool strict, int tries = 20);

// --- the server ------------------------------------------------------------------------------

struct ServerSettings {
  std::string host = "0.0.0.0";  // empty means every IPv4 interface too
  int port = 8787;               // 0: a port the system chooses
  bool strict_port = false;
};

class ControlServer {
 public:
  // Chooses and binds the port (address reuse only, never port sharing; the
  // accept queue as long as the system allows). Throws std::invalid_argument
  // for a port outside 0 to 65535, and when port 0 finds no port to bind.
  // port() is then the number bound, never another that maps to it.
  explicit ControlServer(ServerSettings settings);
  ~ControlServer();  // stop()
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Starts the thread "veltrix-api" serving `router`. Once only.
  void start(std::shared_ptr<const Router> router);

  // Waits until the server listens (true), or until `limit` has passed or
  // the relaunch loop has ended (false). Returns as soon as it listens.
  bool wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

  // The port chosen (also while nothing listens on it yet).
  int port() const;

  // Stops accepting, lets the requests in progress finish (a few seconds at
  // most), ends the relaunch loop and joins the thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::control
