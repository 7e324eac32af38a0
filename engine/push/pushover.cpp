/*
 * Sends one push message per call. It reads the two keys from the environment, builds a
 * URL-encoded form with each text field cut to its code-point limit, posts it through the engine
 * HTTP client and reads the JSON reply. Each failure path ends in one warning and a false result:
 * a transport error, an HTTP status of 400 or above, an unparsable body, or a status other than
 * true or 1. Anything thrown inside is caught and handled the same way. Reply and error texts have
 * both keys masked before they reach the log.
 */
#include "engine/push/pushover.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "engine/base/http_client.h"
#include "engine/base/log.h"
#include "engine/base/text.h"
#include "engine/model/json.h"
#include "engine/model/outside_hosts.h"

namespace quorvane {

namespace {

// Log lines quote at most this many code points of a reply body, so a long error page stays one
// short line.
constexpr std::size_t kLoggedBodyLimit = 200;

std::string env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty, so callers treat unset and blank alike.
  return value ? trim(value) : std::string();
}

// application/x-www-form-urlencoded: unreserved characters kept, blanks as "+".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Output is at least one byte per input byte; each escaped byte grows to three.
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so bytes above 127 split into two hex digits from the table, e.g. 0xC3 becomes
    // %C3.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Every other byte is escaped, including '&', '=' and '+', so a value can never be read as a
      // separator: '&' becomes %26.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Pairs are joined with '&' and there is no trailing separator; an empty list gives an empty
    // body.
    if (!body.empty()) body += '&';
    body += form_encode(name) + '=' + form_encode(value);
  }
  return body;
}

// `text` with every occurrence of the keys hidden: replies and errors go to
// the log, and no key may.
std::string without_keys(std::string text, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // An empty key would match at every position.
    if (key.empty()) continue;
    // The search resumes past the three-character mask, so a replacement is never scanned again;
    // keys are masked in list order.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
      text.replace(at, key.size(), "***");
    }
  }
  return text;
}

// The sort of a transport failure, for the warning.
std::string failure_kind(const HttpResult& result) {
  if (result.timed_out) return "timeout";
  if (result.stopped) return "stopped";
  // Keyword match on the error text: any error mentioning "resolve" is reported as a name
  // resolution failure.
  if (contains(result.error, "resolve")) return "name resolution";
  return "connection";
}

bool accepted(const Json& reply) {
  if (!reply.is_object()) return false;
  const auto it = reply.find("status");
  if (it == reply.end()) return false;
  // The status may be a boolean or a number; only true or exactly 1 counts, and a missing field or
  // a non-object reply counts as refused.
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number() && it->get<double>() == 1.0;
}

}  // namespace

bool pushover_configured() {
  return !env_trimmed("VELTRIX_PUSHOVER_TOKEN").empty() &&
         !env_trimmed("VELTRIX_PUSHOVER_USER").empty();
}

bool notify_push(const PushMessage& message) {
  try {
    const std::string token = env_trimmed("VELTRIX_PUSHOVER_TOKEN");
    const std::string user = env_trimmed("VELTRIX_PUSHOVER_USER");
    // Unconfigured: returns before any request or log line.
    if (token.empty() || user.empty()) return false;
    // Both secrets are masked in every text that reaches the log.
    const std::vector<std::string> keys = {token, user};

    // Priority is clamped, so 5 is sent as "2"; text fields are cut by code point so a multibyte
    // character is never split.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"token", token},
        {"user", user},
        {"title", first_code_points(message.title, kPushTitleLimit)},
        {"message", first_code_points(message.message, kPushMessageLimit)},
        {"priority", std::to_string(std::clamp(message.priority, -2, 2))},
    };
    // Optional fields are left out entirely when empty rather than sent blank.
    if (!message.sound.empty())
      fields.emplace_back("sound", first_code_points(message.sound, kPushSoundLimit));
    if (!message.url.empty())
      fields.emplace_back("url", first_code_points(message.url, kPushUrlLimit));
    if (!message.url_title.empty())
      fields.emplace_back("url_title", first_code_points(message.url_title, kPushUrlTitleLimit));

    HttpRequest request;
    request.method = "POST";
    request.url = outside_host(OutsideHost::kPushover);
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = form_body(fields);
    request.timeout_seconds = message.timeout_seconds;
    request.stops_with_engine = false;  // the shutdown push still goes out
    const HttpResult result = http_send(request);

    // A transport failure (error text, or no positive status) is logged with its kind and with the
    // failure text masked.
    if (!result.error.empty() || result.status <= 0) {
      log_pushover().warn("[push] Pushover error: {}: {}", failure_kind(result),
                          without_keys(result.failure(), keys));
      return false;
    }
    // The body is converted and masked once here, and every later log line quotes this masked
    // text.
    const std::string body = without_keys(utf8_replacing_each_cut_sequence(result.body), keys);
    if (result.status >= 400) {
      log_pushover().warn("[push] Pushover HTTP {}: {}", result.status,
                          first_code_points(body, kLoggedBodyLimit));
      return false;
    }
    // Non-throwing parse: a bad body yields a discarded value instead of an exception.
    const auto reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded()) {
      log_pushover().warn("[push] non-JSON response from Pushover: {}",
                          first_code_points(body, kLoggedBodyLimit));
      return false;
    }
    if (accepted(reply)) return true;
    // The parsed reply is dumped whole; the keys were already masked in the text it was parsed
    // from.
    log_pushover().warn("[push] Pushover rejected: {}", reply.dump());
    return false;
  } catch (const std::exception& e) {
    log_pushover().warn("[push] Pushover error: internal: {}", e.what());
    return false;
  }
}

}  // namespace quorvane
