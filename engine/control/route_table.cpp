#include "engine/control/route_table.h"

#include <string_view>
#include <vector>

#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/control/auth.h"
#include "engine/control/config_routes.h"
#include "engine/control/cors.h"
#include "engine/control/engine_routes.h"
#include "engine/control/request_body.h"
#include "engine/control/route.h"
#include "engine/control/status_routes.h"

namespace quorvane::control {

namespace {

using Kind = QueryParam::Kind;
using BodyCheck = void (*)(const Json& body);

struct Route {
  std::string method;
  std::string pattern;                // "/positions/{position_id}/close"
  std::vector<std::string> segments;  // pattern split at '/'
  std::vector<QueryParam> query;
  bool body = false;               // a JSON object body is required
  BodyCheck body_check = nullptr;  // the body's type layer
  RouteHandler handler;
};

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty() || path.front() != '/') return parts;
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool is_placeholder(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Path parameters when `parts` fits the route's pattern.
std::optional<std::vector<std::string>> match(const Route& route,
                                              const std::vector<std::string>& parts) {
  if (parts.size() != route.segments.size()) return std::nullopt;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_placeholder(route.segments[i])) {
      if (parts[i].empty()) return std::nullopt;
      params.push_back(parts[i]);
    } else if (parts[i] != route.segments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

// Routes whose handlers are not part of this engine yet answer 501 and say
// what is missing; they never pretend to succeed.
RouteHandler pending(std::string method, std::string pattern, std::string what) {
  return [detail = method + " " + pattern + " is not available yet: " + what +
                   " is not built into this engine."](Veltrix&, const RouteInput&) -> ApiResponse {
    throw HttpError(501, detail);
  };
}

QueryParam whole(const char* name, double lo, double hi, double fallback) {
  return QueryParam{name, Kind::kWhole, fallback, lo, std::nullopt, hi};
}

std::vector<Route> build_routes() {
  std::vector<Route> routes;
  auto add = [&](std::string method, std::string pattern, RouteHandler handler,
                 std::vector<QueryParam> query = {}, bool body = false,
                 BodyCheck body_check = nullptr) {
    Route route{method, pattern,    split_path(pattern), std::move(query),
                body,   body_check, std::move(handler)};
    routes.push_back(std::move(route));
  };
  auto later = [&](std::string method, std::string pattern, std::string what,
                   std::vector<QueryParam> query = {}, bool body = false) {
    add(method, pattern, pending(method, pattern, std::move(what)), std::move(query), body);
  };

  add("GET", "/status", status_route);
  add("POST", "/pause", pause_route);
  add("POST", "/resume", resume_route);
  add("GET", "/config", get_config_route);
  add("PATCH", "/config", patch_config_route, {}, true, check_patch_body_types);
  add("POST", "/sports/{key}/disable", disable_sport_route);
  add("POST", "/sports/{key}/enable", enable_sport_route);
  later("GET", "/positions", "the open-positions list");
  later("GET", "/trades", "the closed-trade history", {whole("limit", 1, 500, 20)});
  later("GET", "/events", "the event feed", {whole("limit", 1, 200, 30)});
  add("POST", "/scan-now", scan_now_route);
  add("POST", "/shutdown", shutdown_route);
  add("POST", "/dry-run/on", dry_run_on_route);
  add("POST", "/dry-run/off", dry_run_off_route);
  later(
      "POST", "/paper/deposit", "the paper deposit",
      {QueryParam{"amount", Kind::kReal, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  later("POST", "/push/test", "the push test message");
  later("POST", "/positions/{position_id}/close", "the manual close");
  later("POST", "/positions/close-all", "closing every position");
  later("GET", "/history", "the balance history",
        {QueryParam{"hours", Kind::kReal, 24.0, std::nullopt, 0.0, 168.0}});
  later("GET", "/credentials", "the credential store");
  later("POST", "/credentials", "the credential store", {}, true);
  later("DELETE", "/credentials", "the credential store");
  later("GET", "/logs", "the log reader", {whole("lines", 1, 5000, 300)});
  return routes;
}

ApiResponse method_not_allowed(const std::vector<const Route*>& same_path) {
  ApiResponse response = detail_response(405, "Method Not Allowed");
  std::string allow;
  for (const Route* route : same_path) {
    if (!allow.empty()) allow += ", ";
    allow += route->method;
  }
  response.headers.emplace_back("Allow", allow);
  return response;
}

}  // namespace

struct Router::Impl {
  Impl(Veltrix& engine, const std::string& token, std::optional<StaticUi> ui)
      : engine(engine), token_check(token), ui(std::move(ui)), routes(build_routes()) {}

  ApiResponse dispatch(const ApiRequest& request) const;
  ApiResponse run(const Route& route, const ApiRequest& request,
                  std::vector<std::string> params) const;

  Veltrix& engine;
  TokenCheck token_check;
  std::optional<StaticUi> ui;
  std::vector<Route> routes;
};

ApiResponse Router::Impl::run(const Route& route, const ApiRequest& request,
                              std::vector<std::string> params) const {
  try {
    RouteInput input{request, std::move(params), check_query(request, route.query), Json()};
    if (route.body) {
      input.body = parse_object_body(request);
      if (route.body_check) route.body_check(input.body);
    }
    return route.handler(engine, input);
  } catch (const ValidationError& e) {
    return validation_response(e.problems());
  } catch (const HttpError& e) {
    return detail_response(e.status(), e.what());
  } catch (const std::exception& e) {
    log_api().error("[API] {} {} failed: {}", request.method, route.pattern, e.what());
    return detail_response(500, "Internal Server Error");
  } catch (...) {
    log_api().error("[API] {} {} failed", request.method, route.pattern);
    return detail_response(500, "Internal Server Error");
  }
}

ApiResponse Router::Impl::dispatch(const ApiRequest& request) const {
  if (is_preflight(request)) return preflight_response(request);

  const bool read = request.method == "GET" || request.method == "HEAD";
  if (ui && StaticUi::covers(request.path)) {
    if (!read) return detail_response(405, "Method Not Allowed");
    return ui->serve(request.path);
  }

  const std::string* authorization = request.header("authorization");
  if (!token_check.accepts(authorization ? *authorization : std::string_view())) {
    return detail_response(401, "Invalid or missing token");
  }

  const std::vector<std::string> parts = split_path(request.path);
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  std::vector<const Route*> same_path;
  for (const Route& route : routes) {
    auto params = match(route, parts);
    if (!params) continue;
    if (route.method == method) return run(route, request, std::move(*params));
    same_path.push_back(&route);
  }
  if (!same_path.empty()) return method_not_allowed(same_path);
  return detail_response(404, "Not Found");
}

Router::Router(Veltrix& engine, const std::string& token, std::optional<StaticUi> ui)
    : impl_(std::make_unique<Impl>(engine, token, std::move(ui))) {}

Router::~Router() = default;

ApiResponse Router::handle(const ApiRequest& request) const {
  ApiResponse response;
  try {
    response = impl_->dispatch(request);
  } catch (const std::exception& e) {
    log_api().error("[API] {} request failed: {}", request.method, e.what());
    response = detail_response(500, "Internal Server Error");
  }
  if (!is_preflight(request)) add_cors_headers(response);
  return response;
}

}  // namespace quorvane::control
