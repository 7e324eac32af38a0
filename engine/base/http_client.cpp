/*
 * Sends HTTP requests through libcurl easy handles and gathers the body, lower-cased headers,
 * status and error into an HttpResult. HttpClient::send takes handles from a mutex-guarded idle
 * pool and returns them afterwards, while http_send makes a fresh handle for one request. A
 * process-wide stop flag, set by stop_http_reads, affects requests marked stops_with_engine: new
 * ones are refused, and running ones are aborted through the progress callback. The same flag
 * wakes sleep_unless_stopped early.
 */
#include "engine/base/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/base/text.h"

namespace quorvane {

namespace {

void global_init() {
  // call_once runs curl_global_init a single time, however many clients or threads start.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct StopSignal {
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable changed;
};

StopSignal& stop_signal() {
  static StopSignal signal;
  return signal;
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Called once per header line. Lines without ":", such as the status line and the blank closing
// line, are skipped, and "Content-Type: text/html" is stored as "content-type" with value
// "text/html". A repeated name keeps its last value.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
    headers[to_lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Non-zero aborts the transfer.
int abort_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop_signal().stopped.load() ? 1 : 0;
}

// body_buffer serves only as storage: it is cleared before use, so a caller can pass in an earlier
// body to reuse its capacity.
HttpResult perform(CURL* curl, const HttpRequest& request, std::string body_buffer) {
  HttpResult result;
  result.body = std::move(body_buffer);
  result.body.clear();
  // The check comes before any option is set, so a stoppable request made after stop_http_reads
  // never reaches the network.
  if (request.stops_with_engine && http_reads_stopped()) {
    result.error = "not sent: the engine is stopping";
    result.stopped = true;
    return result;
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A timeout_seconds of 2.5 becomes 2500 ms; any part below a millisecond is dropped.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000.0));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  if (request.stops_with_engine) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
    // libcurl calls the progress callback only while NOPROGRESS is off, so this pair is what lets
    // stop_http_reads cut a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  static const std::string kNoBody;
  if (request.method == "POST") {
    // Not copied by libcurl: the request outlives the transfer.
    const std::string& body = request.body ? *request.body : kNoBody;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  curl_slist* list = nullptr;
  for (const std::string& h : request.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(curl);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);

  if (code != CURLE_OK) {
    // The curl code tells a timeout apart from an abort by the stop flag; a failed transfer
    // returns no partial body.
    result.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    result.stopped = code == CURLE_ABORTED_BY_CALLBACK;
    result.error = result.stopped ? "cut short: the engine is stopping"
                                  : (message[0] ? message : curl_easy_strerror(code));
    result.body.clear();
    return result;
  }
  // The status is read only on success; a 404 reply is still CURLE_OK here and becomes "HTTP 404"
  // through failure().
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

HttpResult start_failure() {
  HttpResult result;
  result.error = "could not start an HTTP request";
  return result;
}

}  // namespace

// A transport error wins, then a missing status, then 400 and above; 503 gives "HTTP 503", and 200
// gives an empty text, meaning success.
std::string HttpResult::failure() const {
  if (!error.empty()) return error;
  if (status <= 0) return "no response";
  if (status >= 400) return "HTTP " + std::to_string(status);
  return {};
}

std::optional<std::string> HttpResult::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
};

HttpClient::HttpClient() : pool_(std::make_unique<Pool>()) { global_init(); }
HttpClient::~HttpClient() = default;

// The pool lock is held only to take or return a handle, so transfers on different handles run in
// parallel; a new handle is made when none is idle.
HttpResult HttpClient::send(const HttpRequest& request, std::string body_buffer) {
  CURL* curl = nullptr;
  {
    std::lock_guard guard(pool_->mutex);
    if (!pool_->idle.empty()) {
      curl = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (curl) {
    curl_easy_reset(curl);  // keeps its connection cache
  } else {
    curl = curl_easy_init();
  }
  if (!curl) return start_failure();
  HttpResult result = perform(curl, request, std::move(body_buffer));
  std::lock_guard guard(pool_->mutex);
  pool_->idle.push_back(curl);
  return result;
}

HttpResult HttpClient::get(const std::string& url, double timeout_seconds,
                           const std::vector<std::string>& headers) {
  return send(HttpRequest{"GET", url, headers, std::nullopt, timeout_seconds});
}

HttpResult HttpClient::post(const std::string& url, std::string body, double timeout_seconds,
                            const std::vector<std::string>& headers) {
  return send(HttpRequest{"POST", url, headers, std::move(body), timeout_seconds});
}

// The handle is cleaned up right after the transfer, so no connection is kept between calls.
HttpResult http_send(const HttpRequest& request) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return start_failure();
  HttpResult result = perform(curl, request, {});
  curl_easy_cleanup(curl);
  return result;
}

void stop_http_reads() {
  StopSignal& signal = stop_signal();
  {
    std::lock_guard guard(signal.lock);
    // Set under the lock so that a sleeper between its predicate check and its wait cannot miss
    // the notify.
    signal.stopped = true;
  }
  signal.changed.notify_all();
}

bool http_reads_stopped() { return stop_signal().stopped.load(); }

// Returns true after the full sleep, and false as soon as the stop flag is or becomes set; with
// the flag already set it returns false without waiting.
bool sleep_unless_stopped(double seconds) {
  StopSignal& signal = stop_signal();
  std::unique_lock guard(signal.lock);
  return !signal.changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                  [&] { return signal.stopped.load(); });
}

namespace http_test_hooks {
// Clears the flag without taking the lock or notifying, so only requests and sleeps that start
// afterwards see it cleared.
void resume_http_reads() { stop_signal().stopped = false; }
}  // namespace http_test_hooks

}  // namespace quorvane
