// The body of GET /config, serialised once for each settings record: every
// change of the settings (PATCH /config, a league switch, a deposit, a
// credential switch, anything else) publishes a new record, and the first
// GET after it builds the body anew; the GETs in between copy the text.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/model/config.h"

namespace quorvane::control {

class ConfigReplyCache {
 public:
  // The configuration snapshot of `config` as JSON text. Thread-safe.
  std::string body(std::shared_ptr<const Config> config, bool pushover_configured);

 private:
  std::mutex mutex_;
  // Held, so that no later record can take its address.
  std::shared_ptr<const Config> built_for_;
  bool pushover_configured_ = false;
  std::shared_ptr<const std::string> body_;
};

}  // namespace quorvane::control
