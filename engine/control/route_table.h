// The control interface's request pipeline, independent of the HTTP server:
// CORS preflight, the /ui mount, the bearer-token check, the route table
// (every route of the interface, registered in its fixed order), the
// parameter layer (422) and the handlers, with every refusal in the
// {"detail": ...} form.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/control/http_types.h"
#include "engine/control/static_ui.h"

namespace quorvane {
class Veltrix;
}

namespace quorvane::control {

class Router {
 public:
  Router(Veltrix& engine, const std::string& token, std::optional<StaticUi> ui);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Never throws; thread-safe (handlers run concurrently).
  ApiResponse handle(const ApiRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::control
