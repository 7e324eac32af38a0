/*
 * Shared HTTP helpers for the fakes. serve_on_loopback and stop_serving bracket a server's life on
 * its own thread. scenario_route wraps a scenario parser into a route that turns exceptions into
 * 400. The remaining functions read headers and URL-encoded text.
 */
#include "tests/fakes/fake_http.h"

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/base/text.h"

namespace quorvane::testing {

int serve_on_loopback(httplib::Server& server, std::thread& thread, int port,
                      const std::string& who) {
  int bound = -1;
  if (port == 0) {
    // bind_to_any_port returns the chosen port or -1, while bind_to_port only reports success, so
    // on success the requested port becomes the result.
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) throw std::runtime_error(who + ": cannot bind 127.0.0.1:" + std::to_string(port));

  // The thread refers to `server`, so the server must outlive it until stop_serving joins it.
  thread = std::thread([&server] { server.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls each millisecond for up to 10 seconds. After that it returns the bound port even if the
  // server has not yet reported running.
  while (!server.is_running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void stop_serving(httplib::Server& server, std::thread& thread) {
  server.stop();
  if (thread.joinable()) thread.join();
}

void reply_ok(httplib::Response& res) { res.set_content(R"({"ok": true})", "application/json"); }

httplib::Server::Handler scenario_route(std::function<void(const std::string& body)> apply) {
  return [apply = std::move(apply)](const httplib::Request& req, httplib::Response& res) {
    try {
      apply(req.body);
      reply_ok(res);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", e.what()}}.dump(), "application/json");
    }
  };
}

std::optional<std::string> header_named(const std::multimap<std::string, std::string>& headers,
                                        const std::string& name) {
  const std::string wanted = to_lower(name);
  for (const auto& [key, value] : headers)
    if (to_lower(key) == wanted) return value;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> split_url_encoded(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    // Empty parts are skipped, and a part without '=' gets an empty value: "a=1&&b" gives (a, 1)
    // and (b, ""). The true argument makes '+' decode to a space.
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      const std::string key = part.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(key, true),
                       httplib::detail::decode_url(value, true));
    }
    at = end + 1;
  }
  return out;
}

// Keys and values are joined as they are, without encoding them again, in the multimap's key
// order: {b: 2, a: 1} gives "a=1&b=2".
std::string joined_params(const std::multimap<std::string, std::string>& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    if (!query.empty()) query += '&';
    query += key + "=" + value;
  }
  return query;
}

}  // namespace quorvane::testing
