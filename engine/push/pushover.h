// The push client: one Pushover message per call, sent as a URL-encoded form
// POST through the engine's HTTP client (TLS verified) to the message API at
// QUORVANE_PUSHOVER_URL (default https://api.pushover.net/1/messages.json).
// The keys come from VELTRIX_PUSHOVER_TOKEN and VELTRIX_PUSHOVER_USER, read on
// every call; they travel only in the form body and never appear in a log
// line. Sending never disturbs the caller: every failure is one "[push]"
// warning and a false result. The client holds no state between calls.
#pragma once

#include <string>

namespace quorvane {

inline constexpr double kPushTimeoutSeconds = 5.0;

// Field limits, in code points.
inline constexpr std::size_t kPushTitleLimit = 250;
inline constexpr std::size_t kPushMessageLimit = 1024;
inline constexpr std::size_t kPushSoundLimit = 32;
inline constexpr std::size_t kPushUrlLimit = 512;
inline constexpr std::size_t kPushUrlTitleLimit = 100;

struct PushMessage {
  std::string title;
  std::string message;
  int priority = 0;       // clamped to -2 ... 2
  std::string sound;      // sent only when not empty
  std::string url;        // sent only when not empty
  std::string url_title;  // sent only when not empty
  double timeout_seconds = kPushTimeoutSeconds;
};

// Both keys hold more than white space.
bool pushover_configured();

// True when the service accepted the message. Without keys: false, no request
// and no log line. Never throws.
bool notify_push(const PushMessage& message);

}  // namespace quorvane
