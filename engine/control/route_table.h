// The control interface's request pipeline, independent of the HTTP server:
// the cross-origin rules (any origin, no credentials, every method and
// header; preflights answered without a token), the /ui mount, the
// bearer-token check, the route table (every route of the interface,
// registered in its fixed order), the parameter layer (422) and the
// handlers, with every refusal in the {"detail": ...} form.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/control/request.h"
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

  // The reply when it comes from memory alone, so the server may answer on
  // the thread that read the request. Nothing when the handler may wait on
  // the disk or the network (a file, an order, a probe): the server then
  // calls handle() on a worker, so no other request waits behind it.
  std::optional<ApiResponse> answer_at_once(const ApiRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::control
