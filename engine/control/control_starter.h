// Starting the engine's HTTP control interface. main.cpp hands this to
// Veltrix::set_control_starter; the engine core knows nothing of HTTP.
#pragma once

#include "engine/veltrix.h"

namespace quorvane {

// Chooses the token (engine.api().token, else the per-install token, else a
// one-session token) and the port (engine.api(): host, port, strict_port),
// starts the server thread "veltrix-api" and waits up to 2 seconds for the
// listener. Once it listens, engine.api_port() and the runtime file are
// published; otherwise nothing is, and the thread keeps retrying. Throws
// only when the interface cannot be built, or when port 0 finds no port.
ControlStart start_api_thread(Veltrix& engine);

}  // namespace quorvane
