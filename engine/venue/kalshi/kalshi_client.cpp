/*
 * Sends the engine's HTTP calls to the exchange. Each GET first takes a slot from one process-wide
 * read gate, which spaces read starts kKalshiReadMinGap apart, and is signed only when asked. On a
 * 429 the GET pushes the gate back for every reader in the process and tries again. A POST skips
 * the gate and is sent once. Impl holds the key id, the parsed signing key, the base address with
 * its path, and an HttpClient reused across calls. The loaders build a client from the installed
 * credential source when one is set, else from the environment, and the test hooks reach the
 * gate's private state.
 */
#include "engine/venue/kalshi/kalshi_client.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/base/http_client.h"
#include "engine/base/log.h"
#include "engine/base/os/whole_file.h"
#include "engine/base/text.h"
#include "engine/model/outside_hosts.h"
#include "engine/venue/kalshi/kalshi_signing.h"

namespace quorvane {

namespace {

// ---- process-wide read gate --------------------------------------------------

double steady_seconds() {
  using namespace std::chrono;
  // Seconds since the steady clock's epoch; only differences and comparisons between these values
  // matter.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps, or returns early once the engine stops its reads.
void real_sleep(double seconds) { sleep_unless_stopped(seconds); }

// One gate per process (read_gate's static), shared by every KalshiClient, so reads from separate
// clients are still spaced. `lock` guards next_at and skipped; the two hooks are atomics so they
// can be swapped without it.
struct ReadGate {
  std::mutex lock;
  // The earliest start of the next read on the gate clock: each slot handed out moves it one gap
  // later, and back_off only ever raises it.
  double next_at = 0.0;  // gate clock seconds
  // Test hook: a sleeper that does not sleep, and the time it skipped, which
  // the gate's clock adds so that back-offs still play out as in real time.
  std::atomic<kalshi_test_hooks::Sleeper> sleeper{nullptr};
  // Sum of the seconds a test sleeper declined to sleep, read and written under `lock`.
  double skipped = 0.0;
  std::atomic<kalshi_test_hooks::SlotObserver> observer{nullptr};

  // Adding the skipped time makes the clock run as if those sleeps happened: after a test sleeper
  // skips 2 s, clock() reads 2 s past the steady clock, so the reserved slot is already due.
  double clock() const { return steady_seconds() + skipped; }  // under `lock`
};

ReadGate& read_gate() {
  static ReadGate gate;
  return gate;
}

// Takes the next slot and sleeps (without the lock) until it starts.
void wait_for_read_slot() {
  // Slots are reserved in call order under the lock. Example: now 100.00 and next_at 100.25 give
  // start 100.25 and next_at 100.35, and this caller sleeps 0.25 s. A second caller at the same
  // instant gets start 100.35.
  ReadGate& gate = read_gate();
  double now, start;
  {
    std::lock_guard guard(gate.lock);
    now = gate.clock();
    start = std::max(now, gate.next_at);
    gate.next_at = start + kKalshiReadMinGap;
    // The observer runs under the lock, so it sees starts in the order they are handed out.
    if (const auto observer = gate.observer.load()) observer(start);
  }
  // The gate was idle (next_at already passed), so the read starts at once.
  if (start <= now) return;
  if (const auto sleeper = gate.sleeper.load()) {
    sleeper(start - now);
    // The sleep itself ran without the lock; only the bookkeeping of the skipped time takes it
    // again.
    std::lock_guard guard(gate.lock);
    gate.skipped += start - now;
  } else {
    // This may return early when the engine stops its reads; the reserved slot stays taken either
    // way.
    real_sleep(start - now);
  }
}

// Every reader of the process waits at least `seconds` from now.
void back_off(double seconds) {
  ReadGate& gate = read_gate();
  std::lock_guard guard(gate.lock);
  // The max keeps whichever is later. Example: next_at 105 with clock 100 and seconds 2 stays 105;
  // with seconds 8 it becomes 108.
  gate.next_at = std::max(gate.next_at, gate.clock() + seconds);
}

// Retry-After as a number of seconds above 0; anything else (a date) is ignored.
std::optional<double> retry_after_seconds(const std::string& value) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod must consume the whole trimmed text. "120" gives 120, while a date such as "Wed, ..."
  // stops strtod at the first letter and is rejected.
  const double seconds = std::strtod(text.c_str(), &end);
  // NaN is rejected explicitly. Zero and negative values fail the "> 0" test.
  if (end != text.c_str() + text.size() || std::isnan(seconds) || !(seconds > 0.0))
    return std::nullopt;
  return seconds;
}

// ---- HTTP plumbing --------------------------------------------------------

struct Reply {
  long status = 0;
  std::string body;
  // The raw Retry-After header value, present only when the reply carried one.
  std::optional<std::string> retry_after;
};

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_query_safe(unsigned char c) {
  // unreserved, sub-delims, ":", "@", "/", "?" and "%" (already-encoded values pass unchanged)
  return is_ascii_alnum(c) || (c != 0 && std::strchr("-._~!$'()*,;:@/?%", c) != nullptr);
}

// Escapes what can never stand in a query; leaves callers' encoding alone.
std::string query_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (is_query_safe(c)) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      // High nibble then low nibble: a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Error messages name the path without its query text.
std::string path_without_query(const std::string& path) { return path.substr(0, path.find('?')); }

// A short, single-line excerpt of a reply body for an error message.
std::string body_excerpt(const std::string& body, std::size_t code_points) {
  std::string text = first_code_points(trim(body), code_points);
  // Newlines become spaces so the excerpt keeps an error message on one log line.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

std::string http_error_message(const char* method, const std::string& path, long status,
                               const std::string& body) {
  // Example: "Kalshi GET /markets/ABC -> 404: {...}", with the body excerpt capped at 200 code
  // points.
  std::string message = fmt::format("Kalshi {} {} -> {}", method, path_without_query(path), status);
  const std::string excerpt = body_excerpt(body, 200);
  if (!excerpt.empty()) message += ": " + excerpt;
  return message;
}

nlohmann::json parse_body(const char* method, const std::string& path, const std::string& body) {
  // A blank or whitespace-only body parses as an empty object, so callers can still look up keys
  // in it.
  if (trim(body).empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // Only the failing byte offset is reported; the body itself is not put in the message.
    throw KalshiParseError(fmt::format("Kalshi {} {}: reply is not JSON (byte {})", method,
                                       path_without_query(path), e.byte));
  }
}

std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const auto slash = path.find('/');
  // The text between "~" and the first "/": empty for "~/keys/k.pem", "name" for "~name/k.pem". A
  // lone "~" has no slash and expands to the home itself.
  const std::string user =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    // A set, non-empty HOME wins; otherwise the password database entry of the current user id is
    // used.
    if (const char* env = std::getenv("HOME"); env && *env) {
      home = env;
    } else if (const passwd* pw = getpwuid(getuid())) {
      home = pw->pw_dir;
    }
  } else if (const passwd* pw = getpwnam(user.c_str())) {
    home = pw->pw_dir;
  }
  // When no home is found, the path is returned unchanged and the file read will fail on it.
  if (home.empty()) return path;
  return slash == std::string::npos ? home : home + path.substr(slash);
}

std::string env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and a blank one both give "", which the loaders treat as absent.
  return value ? trim(value) : std::string();
}

struct SourceSlot {
  std::mutex lock;
  // The installed source, or null until install; guarded because it can be set and read on
  // different threads.
  std::shared_ptr<KalshiCredentialSource> source;
};

SourceSlot& source_slot() {
  static SourceSlot slot;
  return slot;
}

}  // namespace

// ---- client ------------------------------------------------------------------

struct KalshiClient::Impl {
  // Set only for a non-empty id.
  std::optional<std::string> key_id;
  // Null when no PEM was given or it failed to parse; signing needs both this and key_id.
  std::shared_ptr<const KalshiSigningKey> key;
  std::string base_url;
  // Path part of the base address, passed into the signed path by sign.
  std::string base_path;

  HttpClient http;  // keeps its connections between calls

  std::string url_for(const std::string& path, const QueryParams& params) const {
    std::string url = base_url + path;
    // The joiner is "&" when the path already carries a query. Example: "/markets?status=open"
    // with {"limit","200"} ends "...?status=open&limit=200".
    char joiner = path.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : params) {
      url += joiner;
      url += query_text(name);
      url += '=';
      url += query_text(value);
      joiner = '&';
    }
    return url;
  }

  std::vector<std::pair<std::string, std::string>> sign(const std::string& method,
                                                        const std::string& path) const {
    // Without both parts no headers are sent, and the call goes out unsigned.
    if (!key_id || !key) return {};
    using namespace std::chrono;
    const std::string timestamp =
        std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    const std::string message = timestamp + method + kalshi_signed_path(base_path, path);
    return {{"KALSHI-ACCESS-KEY", *key_id},
            {"KALSHI-ACCESS-SIGNATURE", key->sign_base64(message)},
            {"KALSHI-ACCESS-TIMESTAMP", timestamp}};
  }

  // body_buffer is moved into the send so the reply can reuse its capacity.
  Reply perform(const char* method, const std::string& path, const std::string& url,
                const std::vector<std::pair<std::string, std::string>>& extra_headers,
                const std::string* post_body, std::string body_buffer = {}) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.push_back("Accept: application/json");
    for (const auto& [name, value] : extra_headers) request.headers.push_back(name + ": " + value);
    if (post_body) request.body = *post_body;
    // 12000 ms gives a 12.0 s timeout.
    request.timeout_seconds = kKalshiTimeoutMs / 1000.0;
    // An order in flight is always awaited; reads end with the engine.
    request.stops_with_engine = post_body == nullptr;

    HttpResult result = http.send(request, std::move(body_buffer));
    // A non-empty error means no HTTP reply came back. Any status, 4xx and 5xx included, returns
    // as a Reply for the caller to judge.
    if (!result.error.empty()) {
      const std::string reason = result.timed_out
                                     ? fmt::format("timed out after {} s", kKalshiTimeoutMs / 1000)
                                     : result.error;
      throw KalshiTransportError(
          fmt::format("Kalshi {} {} failed: {}", method, path_without_query(path), reason));
    }
    return Reply{result.status, std::move(result.body), result.header("retry-after")};
  }
};

KalshiClient::KalshiClient(std::optional<std::string> api_key_id,
                           std::optional<std::string> private_key_pem,
                           std::optional<std::string> base_url)
    : impl_(std::make_unique<Impl>()) {
  if (api_key_id && !api_key_id->empty()) impl_->key_id = std::move(api_key_id);
  // A base address that is absent or blank after trimming falls back to the configured default
  // host.
  const bool given = base_url && !trim(*base_url).empty();
  impl_->base_url =
      strip_trailing_slashes(given ? trim(*base_url) : outside_host(OutsideHost::kKalshi));
  impl_->base_path = base_path_of(impl_->base_url);
  // A PEM that fails to parse is logged, not thrown: the client is still built, with no key, so
  // has_credentials() is false.
  if (private_key_pem) {
    try {
      impl_->key = KalshiSigningKey::from_pem(*private_key_pem);
    } catch (const std::exception& e) {
      log_kalshi().error("Failed to load Kalshi private key: {}", e.what());
    }
  }
}

KalshiClient::~KalshiClient() = default;

// Both parts are needed; a key id whose PEM failed to parse does not count.
bool KalshiClient::has_credentials() const { return impl_->key_id && impl_->key; }
const std::string& KalshiClient::base_url() const { return impl_->base_url; }
const std::optional<std::string>& KalshiClient::api_key_id() const { return impl_->key_id; }

std::vector<std::pair<std::string, std::string>> KalshiClient::signature_headers(
    const std::string& method, const std::string& path) const {
  // The method is upper-cased so "get" and "GET" produce the same signature.
  return impl_->sign(to_upper(method), path);
}

std::string KalshiClient::get_text(const std::string& path, const QueryParams& params, bool auth,
                                   std::string buffer) {
  // The URL is built once; only the headers are redone per attempt, so each retry carries a fresh
  // timestamp.
  const std::string url = impl_->url_for(path, params);
  // Without a usable Retry-After, successive waits are 1, 2 and 4 s.
  double delay = 1.0;
  // Up to 1 + kKalshiReadRetries = 4 attempts. A fourth 429 falls through to the status check and
  // throws KalshiHttpError.
  for (int attempt = 0;; ++attempt) {
    wait_for_read_slot();
    const auto headers =
        auth ? impl_->sign("GET", path) : std::vector<std::pair<std::string, std::string>>{};
    Reply reply = impl_->perform("GET", path, url, headers, nullptr, std::move(buffer));
    if (reply.status == 429 && attempt < kKalshiReadRetries) {
      // The 429 body's storage becomes the buffer for the next attempt.
      buffer = std::move(reply.body);
      double wait = delay;
      if (reply.retry_after) {
        if (const auto seconds = retry_after_seconds(*reply.retry_after)) wait = *seconds;
      }
      // The wait goes onto the shared gate, so every reader in the process waits, not just this
      // call. Example: "Retry-After: 30" gives back_off(10), capped by kKalshiMaxBackoff.
      back_off(std::min(wait, kKalshiMaxBackoff));
      delay *= 2.0;
      continue;
    }
    if (reply.status >= 400)
      throw KalshiHttpError(static_cast<int>(reply.status), reply.body,
                            http_error_message("GET", path, reply.status, reply.body));
    // Any status below 400 returns the body as received.
    return std::move(reply.body);
  }
}

nlohmann::json KalshiClient::get(const std::string& path, const QueryParams& params, bool auth) {
  return parse_body("GET", path, get_text(path, params, auth));
}

nlohmann::json KalshiClient::post(const std::string& path, const nlohmann::ordered_json& body) {
  const std::string text = body.dump();
  // A POST is always passed through sign; without credentials it goes out unsigned.
  auto headers = impl_->sign("POST", path);
  headers.emplace_back("Content-Type", "application/json");
  // No read slot and no 429 loop: the order is sent exactly once, and perform lets it outlive an
  // engine stop.
  Reply reply = impl_->perform("POST", path, impl_->url_for(path, {}), headers, &text);
  if (reply.status >= 400) {
    // The log keeps up to 300 code points of the body, more than the 200 in the thrown message.
    log_kalshi().error("Kalshi POST {} -> {}: {}", path, reply.status,
                       first_code_points(reply.body, 300));
    throw KalshiHttpError(static_cast<int>(reply.status), reply.body,
                          http_error_message("POST", path, reply.status, reply.body));
  }
  return parse_body("POST", path, reply.body);
}

// ---- helpers and loaders -------------------------------------------------------

std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    // Stricter than query_text: only unreserved bytes pass, so "a b/c" becomes "a%20b%2Fc" and a
    // "%" is itself encoded.
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void set_kalshi_credential_source(std::shared_ptr<KalshiCredentialSource> source) {
  SourceSlot& slot = source_slot();
  std::lock_guard guard(slot.lock);
  // Only later loads see the new source; clients already built keep their credentials. A null
  // source sends loads back to the environment.
  slot.source = std::move(source);
}

std::unique_ptr<KalshiClient> load_kalshi_client_from_env(std::optional<std::string> base_url) {
  const std::string key_id = env_trimmed("KALSHI_API_KEY_ID");
  const std::string key_path = env_trimmed("KALSHI_PRIVATE_KEY_PATH");
  std::optional<std::string> pem;
  if (!key_path.empty()) {
    // A leading "~" is expanded before reading. An unreadable file is logged with errno's text and
    // leaves the client without a key.
    os::WholeFile key = os::read_whole_file(expand_home(key_path));
    if (key.ok()) {
      pem = std::move(key.bytes);
    } else {
      log_kalshi().warn("Couldn't read Kalshi private key at {}: {}", key_path,
                        std::strerror(key.error));
    }
  }
  return std::make_unique<KalshiClient>(
      key_id.empty() ? std::nullopt : std::optional<std::string>(key_id), std::move(pem),
      std::move(base_url));
}

std::unique_ptr<KalshiClient> load_kalshi_client(std::optional<std::string> base_url) {
  std::shared_ptr<KalshiCredentialSource> source;
  {
    SourceSlot& slot = source_slot();
    std::lock_guard guard(slot.lock);
    // The source is copied under the lock and loaded outside it, so a slow store does not hold the
    // slot. The shared_ptr keeps the source alive even if it is replaced meanwhile.
    source = slot.source;
  }
  if (!source) return load_kalshi_client_from_env(std::move(base_url));
  std::optional<KalshiCredentials> credentials;
  try {
    credentials = source->load();
  } catch (const std::exception& e) {
    log_kalshi().warn("Credential store unavailable ({}) — using environment", e.what());
    return load_kalshi_client_from_env(std::move(base_url));
  }
  // The store answered but holds nothing: the client gets no credentials, and the environment is
  // not consulted.
  if (!credentials) return std::make_unique<KalshiClient>(std::nullopt, std::nullopt, base_url);
  return std::make_unique<KalshiClient>(credentials->api_key_id, credentials->private_key_pem,
                                        std::move(base_url));
}

namespace kalshi_test_hooks {

// The atomic store lets a test swap the sleeper while readers run.
void set_sleeper(Sleeper sleeper) { read_gate().sleeper.store(sleeper); }

double read_next_at() {
  ReadGate& gate = read_gate();
  std::lock_guard guard(gate.lock);
  return gate.next_at;
}

void reset_read_gate() {
  ReadGate& gate = read_gate();
  std::lock_guard guard(gate.lock);
  // Clearing skipped as well restarts the gate clock at the plain steady clock.
  gate.next_at = 0.0;
  gate.skipped = 0.0;
}

void set_slot_observer(SlotObserver observer) { read_gate().observer.store(observer); }

}  // namespace kalshi_test_hooks

}  // namespace quorvane
