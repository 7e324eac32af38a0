// The engine's libcurl calls (base/http_client.cpp, signals/feed_headers.cpp), loading libcurl at
// the first of them (late_library.h). libcurl brings some thirty libraries (TLS, Kerberos, LDAP,
// SSH, IDN...) whose loading was most of the engine's start; the first state file needs none of
// them, and the first request (the first tick's scan) loads them.
//
// curl_global_init is kept until the library is loaded and made then, before any other call.
// Without the library every request fails to start (the reason logged once) and
// curl_version_info answers nothing.
#include <curl/curl.h>

#include <atomic>
#include <cstdarg>

#include "engine/app/late_library.h"

#pragma GCC visibility push(hidden)

namespace {

struct CurlCalls {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_version_info) version_info;
  bool loaded;
};

// The flags of the program's curl_global_init (libcurl's default until it makes one).
std::atomic<long> g_global_flags{CURL_GLOBAL_DEFAULT};

CurlCalls load() {
  quorvane::LateLibrary library("libcurl.so.4", "no HTTP request can be made");
  CurlCalls calls{};
  library.take("curl_global_init", calls.global_init);
  library.take("curl_easy_init", calls.easy_init);
  library.take("curl_easy_setopt", calls.easy_setopt);
  library.take("curl_easy_perform", calls.easy_perform);
  library.take("curl_easy_getinfo", calls.easy_getinfo);
  library.take("curl_easy_reset", calls.easy_reset);
  library.take("curl_easy_cleanup", calls.easy_cleanup);
  library.take("curl_easy_strerror", calls.easy_strerror);
  library.take("curl_slist_append", calls.slist_append);
  library.take("curl_slist_free_all", calls.slist_free_all);
  library.take("curl_version_info", calls.version_info);
  calls.loaded = library.ready();
  if (calls.loaded) calls.global_init(g_global_flags.load());
  return calls;
}

// The library's calls, loaded by the first caller; nothing when it cannot be loaded.
const CurlCalls* curl() {
  static const CurlCalls calls = load();
  return calls.loaded ? &calls : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  g_global_flags = flags;
  return CURLE_OK;
}

CURL* curl_easy_init() {
  const CurlCalls* c = curl();
  return c ? c->easy_init() : nullptr;
}

// An option takes one argument, of the type its number says (libcurl reads it so).
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  const CurlCalls* c = curl();
  if (!c) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = c->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = c->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = c->easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = c->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = c->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  const CurlCalls* c = curl();
  return c ? c->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is written through the one pointer given.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  const CurlCalls* c = curl();
  if (!c) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = c->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

void curl_easy_reset(CURL* handle) {
  if (const CurlCalls* c = curl()) c->easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle) {
  if (const CurlCalls* c = curl()) c->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlCalls* c = curl();
  return c ? c->easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const CurlCalls* c = curl();
  return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list == nullptr) return;
  if (const CurlCalls* c = curl()) c->slist_free_all(list);
}

curl_version_info_data* curl_version_info(CURLversion age) {
  const CurlCalls* c = curl();
  return c ? c->version_info(age) : nullptr;
}

}  // extern "C"

#pragma GCC visibility pop
