#include "engine/control/control_starter.h"

#include <memory>

#include "engine/base/log.h"
#include "engine/control/api_token.h"
#include "engine/control/control_server.h"
#include "engine/control/route_table.h"
#include "engine/control/runtime_file.h"

namespace quorvane {

namespace {

using control::ControlServer;
using control::Router;
using control::ServerSettings;

// The engine's handle: stopping it stops the server and joins its thread.
class ControlHandle : public ControlInterface {
 public:
  explicit ControlHandle(std::unique_ptr<ControlServer> server) : server_(std::move(server)) {}
  ~ControlHandle() override { stop(); }

  void stop() override { server_->stop(); }

 private:
  std::unique_ptr<ControlServer> server_;
};

}  // namespace

ControlStart start_api_thread(Veltrix& engine) {
  const ApiOptions api = engine.api();
  std::string token = control::choose_api_token(api.token);

  auto server =
      std::make_unique<ControlServer>(ServerSettings{api.host, api.port, api.strict_port});
  server->start(std::make_shared<const Router>(engine, token, control::mount_webui()));

  const int port = server->port();
  if (server->wait_listening()) {
    log_api().info("[API] Listening on http://{}:{}", api.host, port);
    log_api().info("[API] Web UI: http://127.0.0.1:{}/ui/", port);
    engine.set_api_port(port);
    control::write_runtime_info(engine.config().get()->state_json_path, api.host, port);
  } else {
    log_api().warn("[API] not yet listening on :{} (port busy?) — supervisor will keep retrying",
                   port);
  }
  return ControlStart{std::make_unique<ControlHandle>(std::move(server)), std::move(token)};
}

}  // namespace quorvane
