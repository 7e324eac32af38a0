/*
 * Builds the fixed table of API routes and turns each ApiRequest into an ApiResponse.
 * Router::handle and answer_at_once both go through Impl::respond, which calls dispatch and then
 * adds the wildcard CORS header to every reply but a preflight. dispatch answers preflights first,
 * then static UI paths, then checks the bearer token before any route lookup. find matches path
 * segments and method, and run applies the query and body checks before the handler, mapping each
 * exception kind to a JSON detail reply. answer_at_once gives nothing for work that may wait,
 * leaving it to handle.
 */
#include "engine/control/route_table.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/base/log.h"
#include "engine/control/config_routes.h"
#include "engine/control/credential_routes.h"
#include "engine/control/engine_routes.h"
#include "engine/control/ledger_routes.h"
#include "engine/control/log_routes.h"
#include "engine/control/push_routes.h"
#include "engine/control/record_routes.h"
#include "engine/control/status_routes.h"
#include "engine/model/refusal.h"

namespace quorvane::control {

namespace {

// --- the bearer token ------------------------------------------------------------------

// Accepts exactly "Bearer " followed by the token: no trimming, no case
// folding. Both texts are hashed and the digests compared in constant time,
// so the time taken does not depend on where or whether the texts differ.
class TokenCheck {
 public:
  explicit TokenCheck(std::string_view token) {
    // libsodium is initialised once per process through a function-static. If that fails, every
    // later construction throws too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
    // Only the digest of "Bearer " followed by the token is kept, not the token itself.
    hash_into(expected_, "Bearer ", token);
  }

  // `authorization`: the header's value as sent; empty when missing.
  bool accepts(std::string_view authorization) const {
    Digest given{};
    // The whole header is hashed with an empty tail. Streaming "Bearer " and then the token hashes
    // the same bytes as one concatenated text, so only an exact header gives an equal digest. Both
    // digests have one fixed size whatever the header's length.
    hash_into(given, authorization, {});
    return sodium_memcmp(given.data(), expected_.data(), given.size()) == 0;
  }

 private:
  using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

  static void hash_into(Digest& out, std::string_view head, std::string_view tail) {
    crypto_generichash_state state;
    // No key, with an output length of crypto_generichash_BYTES.
    crypto_generichash_init(&state, nullptr, 0, out.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                              head.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(tail.data()),
                              tail.size());
    crypto_generichash_final(&state, out.data(), out.size());
  }

  Digest expected_{};
};

// --- cross-origin rules --------------------------------------------------------------------

// OPTIONS with Origin and Access-Control-Request-Method.
bool is_preflight(const ApiRequest& request) {
  // Both headers are required. An OPTIONS without them goes through the token check and route
  // lookup like any other request.
  return request.method == "OPTIONS" && request.header("origin") != nullptr &&
         request.header("access-control-request-method") != nullptr;
}

// 200 "OK" allowing every method and echoing the requested headers, so
// browsers see Authorization allowed by name.
ApiResponse preflight_response(const ApiRequest& request) {
  ApiResponse response;
  response.status = 200;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "OK";
  response.headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
      {"Access-Control-Max-Age", "600"},
  };
  // Allow-Headers is added only when the browser asked for headers, echoing them as sent.
  if (const std::string* asked = request.header("access-control-request-headers")) {
    if (!asked->empty()) response.headers.emplace_back("Access-Control-Allow-Headers", *asked);
  }
  return response;
}

// Every ordinary reply carries the wildcard allow-origin header.
void add_cors_headers(ApiResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

// --- the route table -----------------------------------------------------------------------

using Kind = QueryParam::Kind;
using BodyCheck = void (*)(const Json& body);

// How the server runs a route's handler.
enum class Pace {
  kAtOnce,   // reads or flips what is in memory
  kMayWait,  // may wait on the disk or the network
};

// segments is computed from pattern once when the table is built, so matching never re-splits a
// pattern.
struct Route {
  std::string method;
  std::string pattern;                // "/positions/{position_id}/close"
  std::vector<std::string> segments;  // pattern split at '/'
  std::vector<QueryParam> query;
  bool body = false;               // a JSON object body is required
  BodyCheck body_check = nullptr;  // the body's type layer
  RouteHandler handler;
  Pace pace = Pace::kAtOnce;
};

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  // A path that does not start with '/' gives no segments and matches no route.
  if (path.empty() || path.front() != '/') return parts;
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    // With npos as the length, substr takes the rest. "/" gives one empty segment, and "/a/" gives
    // ["a", ""].
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool is_placeholder(const std::string& segment) {
  // The size test makes "{}" a literal segment, not a placeholder.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Path parameters when `parts` fits the route's pattern.
std::optional<std::vector<std::string>> match(const Route& route,
                                              const std::vector<std::string>& parts) {
  if (parts.size() != route.segments.size()) return std::nullopt;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_placeholder(route.segments[i])) {
      // A placeholder needs a non-empty segment, so "/positions//close" matches nothing.
      if (parts[i].empty()) return std::nullopt;
      params.push_back(parts[i]);
    } else if (parts[i] != route.segments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

QueryParam whole(const char* name, double lo, double hi, double fallback) {
  // Fields in declaration order: fallback as the default, lo as ge, no gt, hi as le. E.g.
  // whole("limit", 1, 500, 20) accepts 1 to 500 and uses 20 when absent.
  return QueryParam{name, Kind::kWhole, fallback, lo, std::nullopt, hi};
}

std::vector<Route> build_routes() {
  std::vector<Route> routes;
  auto add = [&](std::string method, std::string pattern, RouteHandler handler,
                 std::vector<QueryParam> query = {}, bool body = false,
                 BodyCheck body_check = nullptr, Pace pace = Pace::kAtOnce) {
    Route route{method, pattern,    split_path(pattern), std::move(query),
                body,   body_check, std::move(handler),  pace};
    routes.push_back(std::move(route));
  };
  // Reads files or the database, or calls the exchange or the push service.
  auto add_waiting = [&](std::string method, std::string pattern, RouteHandler handler,
                         std::vector<QueryParam> query = {}, bool body = false) {
    add(std::move(method), std::move(pattern), std::move(handler), std::move(query), body, nullptr,
        Pace::kMayWait);
  };
  // Real, required and unbounded: the only real parameter that may be non-finite.
  QueryParam amount{"amount", Kind::kReal, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  amount.finite_only = false;  // the deposit refuses "nan" and "inf" in its own words

  add("GET", "/status", status_route);
  add("POST", "/pause", pause_route);
  add("POST", "/resume", resume_route);
  add("GET", "/config", get_config_route);
  // Saves the settings file.
  add("PATCH", "/config", patch_config_route, {}, true, check_patch_body_types, Pace::kMayWait);
  add("POST", "/sports/{key}/disable", disable_sport_route);
  add("POST", "/sports/{key}/enable", enable_sport_route);
  add("GET", "/positions", positions_route);
  add_waiting("GET", "/trades", trades_route, {whole("limit", 1, 500, 20)});
  add("GET", "/events", events_route, {whole("limit", 1, 200, 30)});
  add("POST", "/scan-now", scan_now_route);
  add("POST", "/shutdown", shutdown_route);
  add("POST", "/dry-run/on", dry_run_on_route);
  add("POST", "/dry-run/off", dry_run_off_route);
  // May wait for a close in flight; pushes an event.
  add_waiting("POST", "/paper/deposit", paper_deposit_route, {amount});
  add_waiting("POST", "/push/test", push_test_route);
  add_waiting("POST", "/positions/{position_id}/close", close_one_route);
  add_waiting("POST", "/positions/close-all", close_all_route);
  add_waiting("GET", "/history", history_route,
              {QueryParam{"hours", Kind::kReal, 24.0, std::nullopt, 0.0, 168.0}});
  add_waiting("GET", "/credentials", credentials_status_route);
  add_waiting("POST", "/credentials", credentials_set_route, {}, true);
  add_waiting("DELETE", "/credentials", credentials_clear_route);
  add_waiting("GET", "/logs", logs_route, {whole("lines", 1, 5000, 300)});
  return routes;
}

ApiResponse method_not_allowed(const std::vector<const Route*>& same_path) {
  // Allow lists the path's other methods in table order, e.g. a PUT to /credentials gives "GET,
  // POST, DELETE".
  ApiResponse response = detail_response(405, "Method Not Allowed");
  std::string allow;
  for (const Route* route : same_path) {
    if (!allow.empty()) allow += ", ";
    allow += route->method;
  }
  response.headers.emplace_back("Allow", allow);
  return response;
}

// A failure's description for the log. The JSON library's messages may quote
// what was sent, so only their kind and number are logged.
std::string failure_text(const std::exception& e) {
  // Only the numeric id of a Json::exception is logged.
  if (const auto* json = dynamic_cast<const Json::exception*>(&e)) {
    return "JSON error " + std::to_string(json->id);
  }
  return e.what();
}

}  // namespace

struct Router::Impl {
  Impl(Veltrix& engine, const std::string& token, std::optional<StaticUi> ui)
      : engine(engine), token_check(token), ui(std::move(ui)), routes(build_routes()) {}

  bool authorised(const ApiRequest& request) const {
    const std::string* authorization = request.header("authorization");
    // A missing header is checked as an empty text, so it still goes through one hash and compare.
    return token_check.accepts(authorization ? *authorization : std::string_view());
  }
  // The route for the request's method and path; `same_path` collects the
  // routes of that path with another method.
  const Route* find(const ApiRequest& request, std::vector<std::string>& params,
                    std::vector<const Route*>& same_path) const;
  // Nothing when `at_once_only` and the request's handler may wait.
  std::optional<ApiResponse> dispatch(const ApiRequest& request, bool at_once_only) const;
  std::optional<ApiResponse> respond(const ApiRequest& request, bool at_once_only) const;
  ApiResponse run(const Route& route, const ApiRequest& request,
                  std::vector<std::string> params) const;

  Veltrix& engine;
  TokenCheck token_check;
  std::optional<StaticUi> ui;
  std::vector<Route> routes;
};

const Route* Router::Impl::find(const ApiRequest& request, std::vector<std::string>& params,
                                std::vector<const Route*>& same_path) const {
  const std::vector<std::string> parts = split_path(request.path);
  // HEAD looks up the GET route, so every GET route answers HEAD too.
  const std::string_view method =
      request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
  for (const Route& route : routes) {
    auto matched = match(route, parts);
    if (!matched) continue;
    if (route.method == method) {
      params = std::move(*matched);
      return &route;
    }
    // Routes with the same path but another method are collected only for the 405 reply.
    same_path.push_back(&route);
  }
  return nullptr;
}

ApiResponse Router::Impl::run(const Route& route, const ApiRequest& request,
                              std::vector<std::string> params) const {
  try {
    // check_query runs first, so a bad query parameter is reported before the body is read. A
    // route without a body gets a null Json.
    RouteInput input{request, std::move(params), check_query(request, route.query), Json()};
    if (route.body) {
      input.body = parse_object_body(request);
      // The body's own type checks run only after it has parsed as an object.
      if (route.body_check) route.body_check(input.body);
    }
    return route.handler(engine, input);
  } catch (const ValidationError& e) {
    return validation_response(e.problems());
  } catch (const HttpError& e) {
    return detail_response(e.status(), e.what());
  } catch (const Refusal& e) {
    return detail_response(e.status(), e.what());
  } catch (const std::exception& e) {
    // The log names the route pattern, not the decoded path. The client gets only a generic 500.
    log_api().error("[API] {} {} failed: {}", request.method, route.pattern, failure_text(e));
    return detail_response(500, "Internal Server Error");
  } catch (...) {
    log_api().error("[API] {} {} failed", request.method, route.pattern);
    return detail_response(500, "Internal Server Error");
  }
}

std::optional<ApiResponse> Router::Impl::dispatch(const ApiRequest& request,
                                                  bool at_once_only) const {
  // Preflights are answered before the token check, so a browser's OPTIONS without Authorization
  // still gets its CORS reply.
  if (is_preflight(request)) return preflight_response(request);

  // UI paths need no token. In at-once mode they are deferred because serving reads files.
  if (ui && StaticUi::covers(request.path)) {
    if (at_once_only) return std::nullopt;  // reads files
    const bool read = request.method == "GET" || request.method == "HEAD";
    return read ? ui->serve(request.path) : ui->refuse_method();
  }

  if (!authorised(request)) return detail_response(401, "Invalid or missing token");

  std::vector<std::string> params;
  std::vector<const Route*> same_path;
  if (const Route* route = find(request, params, same_path)) {
    // A route that may wait gives nothing here, so the request is left to handle.
    if (at_once_only && route->pace == Pace::kMayWait) return std::nullopt;
    return run(*route, request, std::move(params));
  }
  // 405 when only the method differs; 404 when no route has this path.
  if (!same_path.empty()) return method_not_allowed(same_path);
  return detail_response(404, "Not Found");
}

std::optional<ApiResponse> Router::Impl::respond(const ApiRequest& request,
                                                 bool at_once_only) const {
  // Catches failures that escape dispatch outside run, such as while serving the UI.
  std::optional<ApiResponse> response;
  try {
    response = dispatch(request, at_once_only);
  } catch (const std::exception& e) {
    log_api().error("[API] {} request failed: {}", request.method, failure_text(e));
    response = detail_response(500, "Internal Server Error");
  }
  // A preflight already carries its own Allow-Origin, so it is not added twice. A deferred request
  // gets no headers.
  if (response && !is_preflight(request)) add_cors_headers(*response);
  return response;
}

Router::Router(Veltrix& engine, const std::string& token, std::optional<StaticUi> ui)
    : impl_(std::make_unique<Impl>(engine, token, std::move(ui))) {}

Router::~Router() = default;

ApiResponse Router::handle(const ApiRequest& request) const {
  // With at_once_only false, dispatch never returns nothing and the catch always sets a reply, so
  // the optional always holds one here.
  return *impl_->respond(request, false);
}

std::optional<ApiResponse> Router::answer_at_once(const ApiRequest& request) const {
  // Empty when the request's work may wait; the caller then passes it to handle.
  return impl_->respond(request, true);
}

}  // namespace quorvane::control
