/*
 * Serves a scripted release host from one loopback httplib server: a manifest, named packages
 * streamed through content providers that can pace, cut short or corrupt the bytes, and exact-path
 * redirects. A pre-routing handler logs each non-control request with status 0 and answers
 * redirects before any route is matched. The logger later writes the status that was sent into
 * that same entry through a thread-local id. One mutex guards the Script. Package bytes sit behind
 * shared pointers, so a package copied under the lock keeps streaming after a later scenario
 * replaces the script. A scenario is parsed outside the lock and swapped in whole.
 */
#include "tests/fakes/release_server.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/base/clock.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/fake_program.h"
#include "tests/fakes/request_log.h"

namespace quorvane::testing {

namespace {

constexpr const char* kManifestPath = "/releases/latest/download/latest.json";
constexpr const char* kPackagePrefix = "/releases/download/";

// The bytes are shared, so copying a Package into a content provider does not copy the content and
// keeps it alive after the script changes.
struct Package {
  std::shared_ptr<const std::string> bytes;
  PackageServing serving;
};

struct Redirect {
  std::string location;
  int status = 302;
};

// The default state, which reset restores: the manifest is a 404 with an error object, and there
// are no packages or redirects.
struct Script {
  std::string manifest = R"({"error": "no release yet"})";
  int manifest_status = 404;
  std::map<std::string, Package> packages;
  std::map<std::string, Redirect> redirects;
};

// Missing keys take the PackageServing defaults. A chunk size of 0 is refused because next_chunk
// would then return 0, which the providers treat as dropping the connection at the first byte.
PackageServing serving_from_json(const nlohmann::json& entry) {
  PackageServing serving;
  serving.status = entry.value("status", 200);
  serving.content_length = entry.value("content_length", true);
  serving.chunk_size = entry.value("chunk_size", std::size_t{64 * 1024});
  if (serving.chunk_size == 0) throw std::invalid_argument("\"chunk_size\" must be above 0");
  serving.pause_ms = entry.value("pause_ms", 0);
  if (entry.contains("truncate_after"))
    serving.truncate_after = entry.at("truncate_after").get<std::size_t>();
  if (entry.contains("flip_byte")) serving.flip_byte = entry.at("flip_byte").get<std::size_t>();
  return serving;
}

Script script_from_json(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    throw std::invalid_argument("the scenario must be a JSON object");
  Script script;
  try {
    // "manifest_text" wins over "manifest", and either sets status 200. "manifest_status" then
    // overrides that status, so {"manifest_status": 500} alone serves the default error text with
    // 500.
    if (doc.contains("manifest_text")) {
      script.manifest = doc.at("manifest_text").get<std::string>();
      script.manifest_status = 200;
    } else if (doc.contains("manifest")) {
      script.manifest = doc.at("manifest").dump();
      script.manifest_status = 200;
    }
    script.manifest_status = doc.value("manifest_status", script.manifest_status);
    // Held by name: items() of the temporary that value() returns would dangle.
    const nlohmann::json packages = doc.value("packages", nlohmann::json::object());
    for (const auto& [name, entry] : packages.items()) {
      // "file" wins over "text"; with neither, the package is empty.
      std::string bytes = entry.contains("file") ? read_fake_file(entry.at("file"))
                                                 : entry.value("text", std::string());
      script.packages[name] = {std::make_shared<const std::string>(std::move(bytes)),
                               serving_from_json(entry)};
    }
    const nlohmann::json redirects = doc.value("redirects", nlohmann::json::object());
    // Keys are exact request paths; a missing "location" throws and is reported as
    // invalid_argument.
    for (const auto& [path, entry] : redirects.items())
      script.redirects[path] = {entry.at("location").get<std::string>(),
                                entry.value("status", 302)};
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(e.what());
  } catch (const std::runtime_error& e) {
    // Other runtime errors raised while building the script are also reported as invalid_argument.
    throw std::invalid_argument(e.what());
  }
  return script;
}

// The bytes [offset, offset + length) of the package as it is to be sent.
std::string slice(const Package& package, std::size_t offset, std::size_t length) {
  // substr clips at the end of the bytes, so `part` can be shorter than `length`. For example,
  // with flip_byte 70000 and 64 KiB chunks, the slice at offset 65536 has its byte 4464 inverted.
  std::string part = package.bytes->substr(offset, length);
  const auto& flip = package.serving.flip_byte;
  if (flip && *flip >= offset && *flip < offset + part.size())
    part[*flip - offset] = static_cast<char>(~part[*flip - offset]);
  return part;
}

// How many bytes go out next from `offset`, or 0 when the connection is to drop now.
std::size_t next_chunk(const Package& package, std::size_t offset, std::size_t wanted) {
  // For example, with truncate_after 100000 and chunk_size 65536: offset 0 gives 65536, offset
  // 65536 gives 34464, and offset 100000 gives 0, so the connection drops.
  std::size_t length = std::min(package.serving.chunk_size, wanted);
  if (const auto& cut = package.serving.truncate_after) {
    if (offset >= *cut) return 0;
    length = std::min(length, *cut - offset);
  }
  return length;
}

void pause_before(const Package& package, std::size_t offset) {
  // There is no pause before the first chunk (offset 0), only before each later one.
  if (offset > 0 && package.serving.pause_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(package.serving.pause_ms));
}

void serve_package(const Package& package, httplib::Response& res) {
  res.status = package.serving.status;
  // A status other than 200 sends a short text body, whatever the package bytes are.
  if (package.serving.status != 200) {
    res.set_content("not available", "text/plain");
    return;
  }
  const std::size_t size = package.bytes->size();
  // With Content-Length, the full size is announced up front, so a truncated or dropped stream
  // leaves the client short of the length it was promised.
  if (package.serving.content_length) {
    res.set_content_provider(
        size, "application/gzip",
        [package](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          pause_before(package, offset);
          const std::size_t n = next_chunk(package, offset, length);
          // Returning false ends the reply before all the bytes are sent.
          if (n == 0) return false;
          const std::string part = slice(package, offset, n);
          return sink.write(part.data(), part.size());
        });
  } else {
    res.set_chunked_content_provider(
        "application/gzip", [package, size](std::size_t offset, httplib::DataSink& sink) {
          // A chunked reply has no announced size, so the provider must mark the end itself with
          // sink.done().
          if (offset >= size) {
            sink.done();
            return true;
          }
          pause_before(package, offset);
          const std::size_t n = next_chunk(package, offset, size - offset);
          if (n == 0) return false;
          const std::string part = slice(package, offset, n);
          return sink.write(part.data(), part.size());
        });
  }
}

}  // namespace

struct ReleaseServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  Script script;
  RequestLog<ReleaseRequest> log;
};

namespace {

// The request the serving thread is answering (httplib answers one at a time per thread).
thread_local RequestLog<ReleaseRequest>::Id current_request = 0;

}  // namespace

ReleaseServer::ReleaseServer(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_tcp_nodelay(true);
  // The lock is held during both logging and the redirect lookup. Redirects are checked before any
  // route, so a redirect on the manifest or a package path shadows it.
  s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(s.mutex);
    // Logged before any byte of the reply goes out, so a client that has its reply finds its
    // request in the log; the status follows once the reply is sent.
    if (req.path.rfind("/_fake/", 0) != 0)
      current_request = s.log.add({req.method, req.path, now_seconds(), 0});
    const auto it = s.script.redirects.find(req.path);
    if (it == s.script.redirects.end()) return httplib::Server::HandlerResponse::Unhandled;
    res.status = it->second.status;
    res.set_header("Location", it->second.location);
    return httplib::Server::HandlerResponse::Handled;
  });
  s.server.Get(kManifestPath, [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(s.mutex);
    res.status = s.script.manifest_status;
    res.set_content(s.script.manifest, "application/json");
  });
  s.server.Get(std::string(kPackagePrefix) + "(.+)",
               [&s](const httplib::Request& req, httplib::Response& res) {
                 // The package is copied under the lock and served after the lock is released, so
                 // a paced stream blocks neither other requests nor the setters.
                 Package package;
                 {
                   std::lock_guard guard(s.mutex);
                   const auto it = s.script.packages.find(req.matches[1]);
                   if (it == s.script.packages.end()) {
                     res.status = 404;
                     res.set_content("no such package", "text/plain");
                     return;
                   }
                   package = it->second;
                 }
                 serve_package(package, res);
               });
  // set_scenario parses before it locks, so a malformed PUT leaves the current script untouched.
  s.server.Put("/_fake/scenario",
               scenario_route([this](const std::string& body) { set_scenario(body); }));
  s.server.Get(
      "/_fake/requests", requests_route(s.log, [](const ReleaseRequest& r) {
        return nlohmann::json{
            {"method", r.method}, {"path", r.path}, {"time", r.time}, {"status", r.status}};
      }));
  s.server.Post("/_fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    reply_ok(res);
  });
  // The logger runs once the reply is done. It skips the control paths just as the pre-routing
  // handler did, so `current_request` always belongs to the request this thread logged.
  s.server.set_logger([&s](const httplib::Request& req, const httplib::Response& res) {
    if (req.path.rfind("/_fake/", 0) == 0) return;
    s.log.amend(current_request, [&res](ReleaseRequest& r) { r.status = res.status; });
  });
  // The server starts only after every route and handler is set.
  s.port = serve_on_loopback(s.server, s.thread, port, "release server");
}

ReleaseServer::~ReleaseServer() { stop_serving(impl_->server, impl_->thread); }

int ReleaseServer::port() const { return impl_->port; }

std::string ReleaseServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string ReleaseServer::manifest_url() const { return base_url() + kManifestPath; }

void ReleaseServer::set_manifest(std::string text, int status) {
  std::lock_guard guard(impl_->mutex);
  impl_->script.manifest = std::move(text);
  impl_->script.manifest_status = status;
}

std::string ReleaseServer::add_package(const std::string& name, std::string bytes,
                                       PackageServing serving) {
  std::lock_guard guard(impl_->mutex);
  // A package with the same name is replaced; streams already underway keep sending the old bytes.
  impl_->script.packages[name] = {std::make_shared<const std::string>(std::move(bytes)), serving};
  return base_url() + kPackagePrefix + name;
}

// Changes only how an existing package is served, keeping its bytes; an unknown name throws.
void ReleaseServer::set_serving(const std::string& name, PackageServing serving) {
  std::lock_guard guard(impl_->mutex);
  const auto it = impl_->script.packages.find(name);
  if (it == impl_->script.packages.end())
    throw std::invalid_argument("release server: no package " + name);
  it->second.serving = serving;
}

void ReleaseServer::add_redirect(const std::string& path, std::string location, int status) {
  std::lock_guard guard(impl_->mutex);
  impl_->script.redirects[path] = {std::move(location), status};
}

void ReleaseServer::set_scenario(const std::string& scenario_json) {
  Script script = script_from_json(scenario_json);
  std::lock_guard guard(impl_->mutex);
  impl_->script = std::move(script);
}

void ReleaseServer::reset() {
  std::lock_guard guard(impl_->mutex);
  // The log is cleared under the same lock as the script, unlike clear_requests.
  impl_->script = Script{};
  impl_->log.clear();
}

std::vector<ReleaseRequest> ReleaseServer::requests() const { return impl_->log.snapshot(); }

void ReleaseServer::clear_requests() { impl_->log.clear(); }

// The platform key is chosen at compile time. Missing notes or date are written as JSON null, and
// the result is indented by 2.
std::string release_manifest(const std::string& version, const std::string& url,
                             const std::string& signature, const std::optional<std::string>& notes,
                             const std::optional<std::string>& date) {
#if defined(__aarch64__)
  const char* platform = "linux-aarch64";
#else
  const char* platform = "linux-x86_64";
#endif
  nlohmann::json manifest = {{"version", version},
                             {"notes", notes ? nlohmann::json(*notes) : nlohmann::json()},
                             {"date", date ? nlohmann::json(*date) : nlohmann::json()},
                             {"packages", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return manifest.dump(2);
}

}  // namespace quorvane::testing
