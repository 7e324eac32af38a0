// Plain HTTP GET with a time-out (libcurl). A client keeps its connections
// alive between calls and may be used from several threads at once: each call
// borrows its own connection handle and no lock is held during a request.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct HttpResult {
  long status = 0;  // 0 when no response arrived
  std::string body;
  std::string error;  // transport failure (connect, time-out, ...); empty otherwise

  // A response arrived with a status below 400.
  bool ok() const { return error.empty() && status > 0 && status < 400; }
  // "HTTP 503", the transport error, or empty when ok().
  std::string failure() const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `headers` are "Name: value" lines. Never throws.
  HttpResult get(const std::string& url, double timeout_seconds,
                 const std::vector<std::string>& headers = {});

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// One GET on a fresh connection.
HttpResult http_get(const std::string& url, double timeout_seconds,
                    const std::vector<std::string>& headers = {});

}  // namespace quorvane
