/*
 * Runs GET requests over libcurl. HttpClient::get and http_get each get an easy handle and pass it
 * to perform, which sets the options for one request, runs it and builds the HttpResult.
 * HttpClient keeps finished handles in an idle list under a mutex, which is held only while taking
 * or returning a handle. http_get makes a new handle for each call and frees it afterwards.
 */
#include "engine/base/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace quorvane {

namespace {

// curl_global_init runs once per process, whichever thread or client arrives first; the
// constructor and http_get both call this before creating a handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl aborts the transfer if a write callback reports fewer bytes than size * count, so the
// whole chunk is appended and its full length is returned.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

HttpResult perform(CURL* curl, const std::string& url, double timeout_seconds,
                   const std::vector<std::string>& headers) {
  HttpResult result;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // NOSIGNAL keeps curl's time-outs from relying on signals, which libcurl requires when handles
  // are used on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Example: 2.5 s becomes 2500 ms; any fraction of a millisecond is truncated.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_seconds * 1000.0));
  // An empty string asks for every encoding curl supports and has curl decode the body itself.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);

  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(curl);
  // The header list and the error buffer are gone after this call, so the handle's pointers to
  // them are cleared before it can be reused.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);

  // On failure any partial body is dropped, so the result carries the error text, an empty body
  // and status 0.
  if (code != CURLE_OK) {
    result.error = message[0] ? message : curl_easy_strerror(code);
    result.body.clear();
    return result;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace

// Checks run in order: transport error, then no status, then 400 and above. For example, 503 gives
// "HTTP 503" and 302 gives an empty string.
std::string HttpResult::failure() const {
  if (!error.empty()) return error;
  if (status <= 0) return "no response";
  if (status >= 400) return "HTTP " + std::to_string(status);
  return {};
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

HttpResult HttpClient::get(const std::string& url, double timeout_seconds,
                           const std::vector<std::string>& headers) {
  CURL* curl = nullptr;
  {
    std::lock_guard guard(pool_->mutex);
    if (!pool_->idle.empty()) {
      curl = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  // A new handle is made only when none are idle, so the pool grows to the peak number of
  // concurrent calls.
  if (!curl) curl = curl_easy_init();
  if (!curl) return HttpResult{0, {}, "could not start an HTTP request"};
  HttpResult result = perform(curl, url, timeout_seconds, headers);
  // The handle goes back to the pool even after a failed request.
  std::lock_guard guard(pool_->mutex);
  pool_->idle.push_back(curl);
  return result;
}

HttpResult http_get(const std::string& url, double timeout_seconds,
                    const std::vector<std::string>& headers) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return HttpResult{0, {}, "could not start an HTTP request"};
  HttpResult result = perform(curl, url, timeout_seconds, headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace quorvane
