// The HTTP plumbing every fake shares: serving on 127.0.0.1 on a thread of its
// own, and the replies of the /_fake control routes.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace quorvane::testing {

// Binds `server` to 127.0.0.1:`port` (0: a free port), serves it on `thread`
// and waits until it runs. Returns the port; throws std::runtime_error
// "<who>: cannot bind 127.0.0.1:PORT" when it cannot bind.
int serve_on_loopback(httplib::Server& server, std::thread& thread, int port,
                      const std::string& who);

// Stops the server and joins its thread.
void stop_serving(httplib::Server& server, std::thread& thread);

// {"ok": true}
void reply_ok(httplib::Response& res);

// A route that hands the request body to `apply` and answers {"ok": true},
// or 400 {"error": "<what>"} when `apply` throws.
httplib::Server::Handler scenario_route(std::function<void(const std::string& body)> apply);

}  // namespace quorvane::testing
