// A stand-in for the release host on a loopback port chosen at run time (HTTP/1.1): the
// newest release's manifest at /releases/latest/download/latest.json and packages under
// /releases/download/NAME, each served as a test asks (a status, with or without
// Content-Length, in paced chunks, cut short or with one byte flipped), redirects, and a
// log of every request. Black-box tests script it over HTTP:
//
//   PUT  /_fake/scenario   replace the script (JSON below); 400 when malformed
//   GET  /_fake/requests   {"requests": [{"method", "path", "range", "time", "status"}]}
//   POST /_fake/reset      forget the script and the request log
//
// Script: {"manifest": {...} or "manifest_text": "...", "manifest_status": 200,
//          "packages": {"NAME": {"file": "PATH" or "text": "...", "status": 200,
//                                "content_length": true, "chunk_size": 65536,
//                                "pause_ms": 0, "truncate_after": N, "flip_byte": N}},
//          "redirects": {"/path": {"location": "...", "status": 302}}}
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

struct PackageServing {
  int status = 200;                           // other statuses send a short text body
  bool content_length = true;                 // false: chunked, no size announced
  std::size_t chunk_size = 64 * 1024;         // bytes per write
  int pause_ms = 0;                           // pause before each chunk after the first
  std::optional<std::size_t> truncate_after;  // the connection drops after this many bytes
  std::optional<std::size_t> flip_byte;       // this byte is sent with its bits inverted
};

struct ReleaseRequest {
  std::string method;
  std::string path;
  double time = 0.0;  // Unix seconds at receipt
  int status = 0;     // the status answered (0 while the reply is still being sent)
};

class ReleaseServer {
 public:
  // Serves on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot bind.
  explicit ReleaseServer(int port = 0);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  int port() const;
  std::string base_url() const;      // "http://127.0.0.1:PORT"
  std::string manifest_url() const;  // base_url() + "/releases/latest/download/latest.json"

  void set_manifest(std::string text, int status = 200);
  // Serves `bytes` at /releases/download/NAME; returns its URL.
  std::string add_package(const std::string& name, std::string bytes, PackageServing serving = {});
  void set_serving(const std::string& name, PackageServing serving);
  // Answers `path` with a redirect to `location`.
  void add_redirect(const std::string& path, std::string location, int status = 302);
  // Replaces the whole script with its JSON form; throws std::invalid_argument.
  void set_scenario(const std::string& scenario_json);
  void reset();

  std::vector<ReleaseRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The manifest of one release for this machine's package key ("linux-x86_64").
std::string release_manifest(const std::string& version, const std::string& url,
                             const std::string& signature,
                             const std::optional<std::string>& notes = std::nullopt,
                             const std::optional<std::string>& date = std::nullopt);

}  // namespace quorvane::testing
