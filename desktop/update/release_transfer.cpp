/*
 * Downloads one address over http or https with libcurl, handing the body to a caller's sink.
 * transfer checks the address, builds an easy handle whose body callback on_body and progress
 * callback on_progress share one Transfer state, runs it, and then turns the outcome into an
 * UpdateError with a reason. on_body hands bytes on only while the response status is 200 and
 * records a refused status, a stopping sink or an exception thrown by the sink for transfer to act
 * on afterwards. fetch_text keeps the body in memory up to a limit; fetch_to_file writes it to a
 * descriptor and reports each chunk.
 */
#include "desktop/update/release_transfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "desktop/update/update_error.h"
#include "desktop/update/update_settings.h"

namespace marrowind::update {

namespace {

// What the body goes to; false stops the transfer.
using BodySink =
    std::function<bool(const char* data, std::size_t length, std::optional<std::uint64_t> total)>;

struct Transfer {
  CURL* curl = nullptr;
  BodySink sink;
  long refused_status = 0;  // a status other than 200 seen before the body
  bool sink_stopped = false;
  std::exception_ptr sink_threw;  // kept to be thrown again outside libcurl
  long stall_seconds = 60;
  curl_off_t received = 0;
  // Until the first byte arrives, the stall timer runs from the moment this state is made.
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl's own low-speed limit looks at a speed averaged over several seconds; this
// counts the time since the last byte arrived, which is what a stall is.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Any change in the received count restarts the timer. With stall_seconds 60 and the last byte
  // at 10 s, the first call at or after 70 s returns 1.
  if (received != transfer.received) {
    transfer.received = received;
    transfer.last_arrival = now;
    return 0;
  }
  if (now - transfer.last_arrival < std::chrono::seconds(transfer.stall_seconds)) return 0;
  transfer.stalled = true;
  // A nonzero return makes libcurl abort the transfer; `stalled` lets transfer tell this abort
  // apart from others.
  return 1;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    transfer.refused_status = status;
    // Returning fewer bytes than offered makes libcurl end the transfer with a write error.
    return 0;
  }
  curl_off_t announced = -1;
  // libcurl reports -1 when the size isn't known, which becomes no total.
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const std::optional<std::uint64_t> total =
      announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                     : std::nullopt;
  try {
    if (!transfer.sink(data, length, total)) {
      transfer.sink_stopped = true;
      return 0;
    }
  } catch (...) {
    // Exceptions are not let through libcurl's frames; the exception is kept and rethrown after
    // curl_easy_perform returns.
    transfer.sink_threw = std::current_exception();
    return 0;
  }
  return length;
}

bool is_loopback(const std::string& host) {
  // Hosts are compared as libcurl's URL parser gives them; any host starting with "127." counts.
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Runs one GET of `url` into `sink`; throws UpdateError with the reason it failed.
void transfer(const std::string& url, const TransferLimits& limits, BodySink sink,
              const std::function<void()>& sink_failure) {
  // The address is checked before anything is sent; redirect targets are limited separately to
  // https below.
  check_update_address(url);
  static std::once_flag curl_ready;
  // call_once runs libcurl's global setup once per process, even with several threads.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw UpdateError("couldn't start a download");
  Transfer state;
  state.curl = curl.get();
  state.sink = std::move(sink);
  state.stall_seconds = limits.stall_seconds;
  // libcurl writes its failure text here during the transfer, so the buffer must outlive
  // curl_easy_perform.
  char error_text[CURL_ERROR_SIZE] = {0};
  const std::string agent = "Marrowind/" + app_version();

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Plain http is allowed here only because check_update_address has already limited it to
  // loopback hosts; redirects may use https alone.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);

  const CURLcode result = curl_easy_perform(c);
  // The sink's own exception wins over every other outcome.
  if (state.sink_threw) std::rethrow_exception(state.sink_threw);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // refused_status catches a non-200 response whose body reached on_body; the second test catches
  // one with no body, where on_body never ran.
  if (state.refused_status != 0 || (result == CURLE_OK && status != 200))
    throw UpdateError("the update server answered HTTP " +
                      std::to_string(state.refused_status ? state.refused_status : status) +
                      " for " + url);
  // sink_failure is expected to throw its own error; if it returns, the write error falls to the
  // general message at the end.
  if (state.sink_stopped) sink_failure();
  if (result == CURLE_OK) return;
  if (state.stalled)
    throw UpdateError("the download stalled: nothing arrived for " +
                      std::to_string(limits.stall_seconds) + " seconds");

  const std::string detail = error_text[0] ? error_text : curl_easy_strerror(result);
  switch (result) {
    // Only a connect timeout is set, so a timeout is reported as the server being out of reach.
    case CURLE_OPERATION_TIMEDOUT:
      throw UpdateError("couldn't reach the update server within " +
                        std::to_string(limits.connect_seconds) + " seconds (" + url + ")");
    // A redirect to an http address is refused by the redirect protocols and reported as not
    // https.
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw UpdateError("the update server redirected to an address that isn't https (" + detail +
                        ")");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      throw UpdateError("the download was cut short: " + detail);
    default:
      throw UpdateError("couldn't download " + url + ": " + detail);
  }
}

}  // namespace

void check_update_address(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw UpdateError("the update address '" + url + "' isn't a web address");
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string value;
    // A part that can't be read becomes "".
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text) value = text;
    curl_free(text);
    return value;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https" || (scheme == "http" && is_loopback(part(CURLUPART_HOST)))) return;
  throw UpdateError("the update address " + url + " isn't https");
}

std::string fetch_text(const std::string& url, std::size_t max_bytes,
                       const TransferLimits& limits) {
  std::string text;
  transfer(
      url, limits,
      [&](const char* data, std::size_t length, std::optional<std::uint64_t>) {
        // Checked before appending, so the text never exceeds max_bytes: with 900 bytes held, a
        // limit of 1000 and a chunk of 200, the transfer stops.
        if (text.size() + length > max_bytes) return false;
        text.append(data, length);
        return true;
      },
      [&] {
        throw UpdateError(url + " is larger than " + std::to_string(max_bytes) +
                          " bytes, so it isn't a release manifest");
      });
  return text;
}

void fetch_to_file(const std::string& url, int fd, const ChunkReceived& on_chunk,
                   const TransferLimits& limits) {
  int write_error = 0;
  transfer(
      url, limits,
      [&](const char* data, std::size_t length, std::optional<std::uint64_t> total) {
        std::size_t written = 0;
        while (written < length) {
          // Writes at the descriptor's current offset, looping over short writes and retrying
          // after EINTR.
          const ssize_t n = ::write(fd, data + written, length - written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            // Kept for the failure handler, with a zero-byte write reported as ENOSPC.
            write_error = n < 0 ? errno : ENOSPC;
            return false;
          }
          written += static_cast<std::size_t>(n);
        }
        // on_chunk is called only after the whole chunk has been written.
        if (on_chunk) on_chunk(length, total);
        return true;
      },
      [&] { throw_os_error("couldn't save the update", write_error); });
}

}  // namespace marrowind::update
