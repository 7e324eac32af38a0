// The HTTP plumbing every fake shares: serving on 127.0.0.1 on a thread of its
// own, the /_fake control routes, and reading what a request carries.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/fakes/request_log.h"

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

// The value of the header named `name` in any case, or nothing.
std::optional<std::string> header_named(const std::multimap<std::string, std::string>& headers,
                                        const std::string& name);

// "key=value&..." (a query or a form body), each part URL-decoded, in order.
std::vector<std::pair<std::string, std::string>> split_url_encoded(const std::string& text);

// The decoded parameters joined again as "key=value&...", "" when none.
std::string joined_params(const std::multimap<std::string, std::string>& params);

// A route that lists `log` as {"requests": [to_json(entry), ...]}, in the JSON
// type `to_json` returns (an ordered one keeps its keys in order).
template <class Entry, class ToJson>
httplib::Server::Handler requests_route(const RequestLog<Entry>& log, ToJson to_json) {
  return [&log, to_json](const httplib::Request&, httplib::Response& res) {
    using Json = std::invoke_result_t<ToJson, const Entry&>;
    Json list = Json::array();
    for (const Entry& entry : log.snapshot()) list.push_back(to_json(entry));
    res.set_content(Json{{"requests", list}}.dump(), "application/json");
  };
}

}  // namespace quorvane::testing
