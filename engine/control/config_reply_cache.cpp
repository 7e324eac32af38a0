/*
 * Keeps one serialized GET /config body, reused while the same settings record and push flag are
 * asked for and rebuilt when either differs.
 */
#include "engine/control/config_reply_cache.h"

#include <utility>

#include "engine/control/config_snapshot.h"
#include "engine/control/request.h"

namespace quorvane::control {

std::string ConfigReplyCache::body(std::shared_ptr<const Config> config, bool pushover_configured) {
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard guard(mutex_);
    // A hit compares record pointers, not contents.
    if (built_for_ == config && pushover_configured_ == pushover_configured) text = body_;
  }
  if (!text) {
    // Built outside the lock: two first GETs may both build, with one result.
    text = std::make_shared<const std::string>(
        dump_json(config_snapshot(*config, pushover_configured)));
    std::lock_guard guard(mutex_);
    built_for_ = std::move(config);
    pushover_configured_ = pushover_configured;
    body_ = text;
  }
  return *text;
}

}  // namespace quorvane::control
