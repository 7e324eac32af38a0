#include "engine/control/control_server.h"

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/base/log.h"
#include "engine/control/listen_backlog.h"
#include "engine/control/port_choice.h"
#include "engine/control/route_table.h"

namespace quorvane::control {

namespace {

// Keep-alive connections each hold a worker for their whole life: the pool
// is sized well above the connections a UI, the desktop app and a load test
// open together, and idle connections are let go quickly.
constexpr std::size_t kWorkers = 96;
constexpr std::size_t kKeepAliveMaxCount = 100000;
constexpr time_t kKeepAliveTimeoutSeconds = 1;
// Bodies are read before the token is checked; the largest legitimate body
// (a private key) is a few kilobytes.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

// Address reuse only: SO_REUSEPORT (the library's default) would let a
// second engine bind a port that is already listening.
void reuse_address_only(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// The headers the pipeline reads; names lower-cased.
constexpr const char* kHeadersRead[] = {"authorization", "origin", "access-control-request-method",
                                        "access-control-request-headers"};

ApiRequest to_api_request(const httplib::Request& req) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& [name, value] : req.params) request.query.emplace(name, value);  // first wins
  for (const char* name : kHeadersRead) {
    if (req.has_header(name)) request.headers.emplace(name, req.get_header_value(name));
  }
  request.body = req.body;
  return request;
}

void write_response(const ApiResponse& response, httplib::Response& res) {
  res.status = response.status;
  for (const auto& [name, value] : response.headers) res.set_header(name, value);
  res.set_content(response.body, response.content_type);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

}  // namespace

struct ControlServer::Impl {
  std::shared_ptr<const Router> router;
  ServerSettings settings;
  std::string bind_host;  // what the socket binds: "0.0.0.0" for an empty host
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;              // ends a back-off sleep early on stop
  std::shared_ptr<httplib::Server> current;  // the server running or about to run
  bool shutdown_requested = false;
  bool finished = false;
  std::condition_variable finished_cv;
  std::thread thread;

  std::shared_ptr<httplib::Server> first;  // bound by the constructor, or none

  std::shared_ptr<httplib::Server> make_server() const;
  void relaunch_loop(std::shared_ptr<httplib::Server> first);
};

std::shared_ptr<httplib::Server> ControlServer::Impl::make_server() const {
  auto server = std::make_shared<httplib::Server>();
  server->set_address_family(AF_INET);
  server->set_socket_options(reuse_address_only);
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(kKeepAliveMaxCount);
  server->set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  server->set_payload_max_length(kMaxBodyBytes);
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };

  // The router is set before the first server listens and outlives every
  // server (stop() ends them all before the Impl goes).
  const Impl* self = this;
  auto glue = [self](const httplib::Request& req, httplib::Response& res) {
    write_response(self->router->handle(to_api_request(req)), res);
  };
  const std::string every_path = ".*";
  server->Get(every_path, glue);
  server->Post(every_path, glue);
  server->Put(every_path, glue);
  server->Patch(every_path, glue);
  server->Delete(every_path, glue);
  server->Options(every_path, glue);

  // The library's own refusals (malformed request, body too large, ...) in
  // the {"detail": ...} form.
  server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                    httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Access-Control-Allow-Origin", "*");
    // The library refuses a POST, PUT or PATCH that says nothing of its
    // body's length (a bare `curl -X POST`); say how to send one.
    const bool body_method = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (res.status == 400 && body_method && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      res.set_content(
          R"json({"detail":"Bad Request: send a body or Content-Length: 0 (for example curl -d '')"})json",
          "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_content(std::string("{\"detail\":\"") + reason_phrase(res.status) + "\"}",
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(R"({"detail":"Internal Server Error"})", "application/json");
      });
  return server;
}

void ControlServer::Impl::relaunch_loop(std::shared_ptr<httplib::Server> server) {
  pthread_setname_np(pthread_self(), "veltrix-api");
  bool bound = server != nullptr;
  int backoff = 2;
  while (true) {
    {
      std::lock_guard guard(mutex);
      if (shutdown_requested) break;
    }
    if (!server) server = make_server();
    if (!bound) bound = server->bind_to_port(bind_host, port);
    if (!bound) {
      log_api().error(
          "[API] could not start (SystemExit: 1) — :{} likely still held by another "
          "instance",
          port);
    } else {
      {
        std::lock_guard guard(mutex);
        current = server;
        if (shutdown_requested) break;
      }
      widen_listen_backlog(port);
      try {
        if (!server->listen_after_bind()) log_api().error("[API] server crashed: listener failed");
      } catch (const std::exception& e) {
        log_api().error("[API] server crashed: {}", e.what());
      } catch (...) {
        log_api().error("[API] server crashed: unknown failure");
      }
    }
    server.reset();
    bound = false;

    std::unique_lock lock(mutex);
    current.reset();
    if (shutdown_requested) break;
    log_api().error("[API] server thread exited — relaunching on :{} in {}s", port, backoff);
    wake.wait_for(lock, std::chrono::seconds(backoff), [this] { return shutdown_requested; });
    backoff = std::min(backoff * 2, 30);
  }
  log_api().info("[API] supervisor stopped (shutdown requested).");
  std::lock_guard guard(mutex);
  current.reset();
  finished = true;
  finished_cv.notify_all();
}

ControlServer::ControlServer(ServerSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->bind_host = impl_->settings.host.empty() ? "0.0.0.0" : impl_->settings.host;

  auto first = impl_->make_server();
  const std::string& host = impl_->bind_host;
  PortBinder binder{
      [&](int port) { return first->bind_to_port(host, port); },
      [&]() -> std::optional<int> {
        const int port = first->bind_to_any_port(host);
        if (port <= 0) return std::nullopt;
        return port;
      },
  };
  const PortChoice choice = choose_port(binder, impl_->settings.port, impl_->settings.strict_port);
  impl_->port = choice.port;
  if (choice.bound) impl_->first = std::move(first);
}

void ControlServer::start(std::shared_ptr<const Router> router) {
  if (impl_->thread.joinable()) return;
  impl_->router = std::move(router);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->relaunch_loop(std::move(impl->first)); });
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::wait_listening(int attempts, int interval_ms) const {
  for (int i = 0; i < attempts; ++i) {
    {
      std::lock_guard guard(impl_->mutex);
      if (impl_->current && impl_->current->is_running()) return true;
      if (impl_->finished) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  return false;
}

int ControlServer::port() const { return impl_->port; }

const std::string& ControlServer::host() const { return impl_->settings.host; }

void ControlServer::stop() {
  if (!impl_->thread.joinable()) return;
  std::unique_lock lock(impl_->mutex);
  impl_->shutdown_requested = true;
  impl_->wake.notify_all();
  // A server between binding and listening does not see a stop request yet:
  // each server is asked once it runs, until the loop has ended.
  const httplib::Server* asked = nullptr;
  while (!impl_->finished) {
    httplib::Server* server = impl_->current.get();
    if (server != nullptr && server != asked && server->is_running()) {
      server->stop();
      asked = server;
    }
    impl_->finished_cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  impl_->thread.join();
}

}  // namespace quorvane::control
