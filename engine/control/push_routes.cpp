/*
 * Sends one fixed test push and reports the outcome in the body. Missing keys and failed delivery
 * both answer 200 with sent false and a reason, so only sent true means a message went out.
 */
#include "engine/control/push_routes.h"

#include <ctime>
#include <string>

#include "engine/base/log.h"
#include "engine/push/pushover.h"

namespace quorvane::control {

namespace {

// Local time as "HH:MM:SS".
std::string local_clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct rather than a shared one; the 16-byte buffer holds the 8
  // characters of HH:MM:SS.
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

ApiResponse push_test_route(Veltrix&, const RouteInput&) {
  if (!pushover_configured()) {
    return json_response(Json{{"sent", false},
                              {"reason", "not_configured"},
                              {"hint",
                               "Set VELTRIX_PUSHOVER_TOKEN and VELTRIX_PUSHOVER_USER in the bot's "
                               "environment, then restart."}});
  }
  PushMessage message;
  message.title = "Veltrix · TEST";
  message.message = "Test push from Veltrix at " + local_clock_text() +
                    ".  If you see this, push notifications are working.";
  message.priority = 0;
  message.sound = "pushover";
  if (!notify_push(message)) {
    return json_response(Json{{"sent", false}, {"reason", "delivery_failed"}});
  }
  // Only a delivered message is logged.
  log_api().warn("[API] /push/test sent successfully");
  return json_response(Json{{"sent", true}});
}

}  // namespace quorvane::control
