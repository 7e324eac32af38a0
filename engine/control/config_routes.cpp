/*
 * Request handlers for reading and patching the configuration and for switching one league off or
 * on. A patch is typed and checked in full before change_settings runs, then logged, persisted and
 * recorded as an event, and its reply carries the changes and a snapshot taken afterwards.
 */
#include "engine/control/config_routes.h"

#include <utility>

#include "engine/base/log.h"
#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/change_settings.h"
#include "engine/control/config_patch.h"
#include "engine/control/config_reply_cache.h"
#include "engine/control/config_snapshot.h"
#include "engine/control/vocabulary.h"
#include "engine/files/engine_files.h"
#include "engine/model/records.h"
#include "engine/push/pushover.h"
#include "engine/sport_switch.h"
#include "engine/veltrix.h"

namespace quorvane::control {

namespace {

Json current_snapshot(Veltrix& engine) {
  return config_snapshot(*engine.config().get(), pushover_configured());
}

ApiResponse switch_sport(Veltrix& engine, const RouteInput& input, bool disable) {
  // The key is trimmed and lower-cased for the test and the switch; the refusal quotes it as sent.
  const std::string& sent = input.path_params.at(0);
  const std::string key = to_lower(trim(sent));
  if (!contains_word(sports_allowed(), key)) {
    throw HttpError(400, "Unknown sport '" + sent + "'. Valid: " + py_list(sports_allowed()));
  }
  // The reply lists the disabled set as it stands after the switch.
  const KeySet after = disable ? disable_sport(engine, key) : enable_sport(engine, key);
  const std::string what = disable ? "Disabled sport: " : "Enabled sport: ";
  log_api().warn("[API] {}{}", what, key);
  engine.record_event("config_patch", what + key);
  Json list = Json::array();
  for (const auto& word : after) list.push_back(word);
  return json_response(Json{{"sports_disabled", std::move(list)}});
}

}  // namespace

void check_patch_body_types(const Json& body) { (void)type_config_patch(body); }

ApiResponse get_config_route(Veltrix& engine, const RouteInput&) {
  // One cache shared by every call, built on first use.
  static ConfigReplyCache cache;
  ApiResponse response;
  response.body = cache.body(engine.config().get(), pushover_configured());
  return response;
}

ApiResponse patch_config_route(Veltrix& engine, const RouteInput& input) {
  // Either step may throw, 422 or 400, before any setting changes.
  const SettingsChange change = check_config_patch(type_config_patch(input.body));

  SettingsChanged changed = change_settings(engine, change);
  Json changes = std::move(changed.changes);
  // Adds an entry to the reply's changes showing the released amount going to zero, rounded to
  // four places.
  if (changed.bank_released > 0.0) {
    log_api().warn("[API] harvesting off — released ${} back to the trading balance",
                   fixed(changed.bank_released, 2));
    changes["bank_released"] = Json{{"old", round_to(changed.bank_released, 4)}, {"new", 0.0}};
  }

  const std::string names = py_list(patch_names(change));
  log_api().warn("[API] Config patched: {}", names);

  // The writer logs its own reason and never throws.
  if (!engine.save_persisted_config()) {
    log_api().warn("[API] persist after patch failed: {}",
                   persisted_config_path(engine.config().get()->state_json_path).string() +
                       " was not written");
  }

  engine.record_event("config_patch", "Config updated: " + names, Json{{"changes", changes}});

  Json reply = Json::object();
  reply["updated"] = std::move(changes);
  // Built after the change, so it shows the new record.
  reply["current"] = current_snapshot(engine);
  return json_response(reply);
}

ApiResponse disable_sport_route(Veltrix& engine, const RouteInput& input) {
  return switch_sport(engine, input, true);
}

ApiResponse enable_sport_route(Veltrix& engine, const RouteInput& input) {
  return switch_sport(engine, input, false);
}

}  // namespace quorvane::control
