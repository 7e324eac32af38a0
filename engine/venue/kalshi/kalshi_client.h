// KalshiClient: the engine's gateway to the exchange's trade API v2. GET and
// POST relative to a base address, signing of account-scoped calls, one read
// gate for the whole process, and 429 retries. It moves JSON and knows nothing
// of markets or orders.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/venue/venue_errors.h"

namespace quorvane {

// The exchange's kinds of the venue errors (venue_errors.h).
class KalshiHttpError : public VenueHttpError {
 public:
  using VenueHttpError::VenueHttpError;
};

class KalshiTransportError : public VenueTransportError {
 public:
  using VenueTransportError::VenueTransportError;
};

class KalshiParseError : public VenueParseError {
 public:
  using VenueParseError::VenueParseError;
};

// Query parameters in the order given; values as text, percent-encoded by the
// caller (url_encode). Characters never valid in a query are escaped anyway.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The process-wide read gate and retry policy.
inline constexpr double kKalshiReadMinGap = 0.1;   // seconds between read starts
inline constexpr int kKalshiReadRetries = 3;       // further attempts after a 429
inline constexpr double kKalshiMaxBackoff = 10.0;  // seconds, per 429
inline constexpr long kKalshiTimeoutMs = 12000;    // per call

class KalshiClient {
 public:
  // An empty key id counts as none. The PEM is parsed once, unencrypted only;
  // a failure logs "Failed to load Kalshi private key: {e}" and leaves no key.
  // An absent or blank base address means the configured default
  // (outside_host); trailing "/" are dropped.
  KalshiClient(std::optional<std::string> api_key_id = std::nullopt,
               std::optional<std::string> private_key_pem = std::nullopt,
               std::optional<std::string> base_url = std::nullopt);
  ~KalshiClient();
  KalshiClient(const KalshiClient&) = delete;
  KalshiClient& operator=(const KalshiClient&) = delete;

  bool has_credentials() const;
  const std::string& base_url() const;
  const std::optional<std::string>& api_key_id() const;

  // Paced, retried GET. Returns the raw body text (for the fast reader),
  // received into `buffer` (its text dropped, its capacity kept).
  std::string get_text(const std::string& path, const QueryParams& params = {}, bool auth = false,
                       std::string buffer = {});
  // The same, parsed; an empty body gives an empty object. Throws
  // KalshiHttpError, KalshiTransportError or KalshiParseError.
  nlohmann::json get(const std::string& path, const QueryParams& params = {}, bool auth = false);
  // Signed POST of a JSON body; never paced or retried.
  nlohmann::json post(const std::string& path, const nlohmann::ordered_json& body);

  // The three signature headers for a call, or none without credentials.
  // Exposed for tests; throws when the key cannot sign.
  std::vector<std::pair<std::string, std::string>> signature_headers(const std::string& method,
                                                                     const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes one path segment or query value.
std::string url_encode(const std::string& text);

// Where load_kalshi_client finds stored credentials. The credential store
// implements it (install_credential_store); until one is installed the
// environment is used.
struct KalshiCredentials {
  std::optional<std::string> api_key_id;  // either part may be missing
  std::optional<std::string> private_key_pem;
};

class KalshiCredentialSource {
 public:
  virtual ~KalshiCredentialSource() = default;
  // The stored credentials, or nothing. Throws when the store is unusable.
  virtual std::optional<KalshiCredentials> load() = 0;
};

void set_kalshi_credential_source(std::shared_ptr<KalshiCredentialSource> source);

// From KALSHI_API_KEY_ID and KALSHI_PRIVATE_KEY_PATH. Never fails.
std::unique_ptr<KalshiClient> load_kalshi_client_from_env(
    std::optional<std::string> base_url = std::nullopt);

// From the installed credential source (nothing stored: a client without
// credentials); when its load throws, the environment with the warning
// "Credential store unavailable ({e}) — using environment"; with no source
// installed, the environment without a warning. Never fails.
std::unique_ptr<KalshiClient> load_kalshi_client(
    std::optional<std::string> base_url = std::nullopt);

// Hooks for tests of the read gate; the engine never calls them.
namespace kalshi_test_hooks {
using Sleeper = void (*)(double seconds);
// Replaces the gate's sleep (nullptr restores the real one). The skipped time
// is added to the gate's clock, so back-offs play out as if slept (for tests
// that read from one thread at a time).
void set_sleeper(Sleeper sleeper);
// The gate's next-read time (steady-clock seconds since its epoch, plus any
// skipped sleep).
double read_next_at();
// Next-read time back to 0 and skipped time forgotten.
void reset_read_gate();
// Called with each read slot's start (gate clock seconds) as the gate hands it
// out, from the reading thread (nullptr: no observer).
using SlotObserver = void (*)(double start);
void set_slot_observer(SlotObserver observer);
}  // namespace kalshi_test_hooks

}  // namespace quorvane
