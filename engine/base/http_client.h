// The engine's one HTTP client (libcurl): GET and POST with a time-out, TLS
// certificates verified, http and https only. A client keeps its connections
// alive between calls and may be used from several threads at once: each call
// borrows its own connection handle and no lock is held during a request.
//
// Stopping: once `stop_http_reads()` is called (the engine is shutting down),
// requests marked `stops_with_engine` fail at once, those in flight are cut
// short, and `sleep_unless_stopped` returns early. Orders are sent unmarked so
// one in flight is always awaited.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::optional<std::string> body;   // sent with POST
  double timeout_seconds = 15.0;
  bool stops_with_engine = true;  // cut short by stop_http_reads()
};

struct HttpResult {
  long status = 0;  // 0 when no response arrived
  std::string body;
  std::string error;       // transport failure (connect, time-out, ...); empty otherwise
  bool timed_out = false;  // the time-out ended the request
  bool stopped = false;    // stop_http_reads() ended or refused the request
  std::map<std::string, std::string> headers;  // lower-case names; the last value wins

  // A response arrived with a status below 400.
  bool ok() const { return error.empty() && status > 0 && status < 400; }
  // "HTTP 503", the transport error, or empty when ok().
  std::string failure() const;
  // A response header by lower-case name.
  std::optional<std::string> header(const std::string& lower_name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Never throws. `body_buffer`: storage the reply's body is received into
  // (its text dropped, its capacity kept) and handed back as the result's
  // body, so a caller reading large replies again and again keeps one buffer.
  HttpResult send(const HttpRequest& request, std::string body_buffer = {});
  HttpResult get(const std::string& url, double timeout_seconds,
                 const std::vector<std::string>& headers = {});
  HttpResult post(const std::string& url, std::string body, double timeout_seconds,
                  const std::vector<std::string>& headers = {});

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// One request on a fresh connection.
HttpResult http_send(const HttpRequest& request);

// Process-wide: ends reads for the rest of the process's life (see above).
void stop_http_reads();
bool http_reads_stopped();
// Sleeps `seconds`, or less when reads are stopped meanwhile; false when stopped.
bool sleep_unless_stopped(double seconds);

namespace http_test_hooks {
// Lets reads run again after stop_http_reads() (tests in one process).
void resume_http_reads();
}  // namespace http_test_hooks

}  // namespace quorvane
