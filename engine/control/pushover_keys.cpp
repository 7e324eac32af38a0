/*
 * Reports whether both Pushover variables hold non-blank text, reading the environment on every
 * call.
 */
#include "engine/control/pushover_keys.h"

#include <cstdlib>
#include <string>

#include "engine/base/text.h"

namespace quorvane::control {

namespace {

bool has_text(const char* name) {
  const char* value = std::getenv(name);
  // A value made only of blanks counts as absent.
  return value != nullptr && !trim(value).empty();
}

}  // namespace

bool pushover_is_configured() {
  return has_text("VELTRIX_PUSHOVER_TOKEN") && has_text("VELTRIX_PUSHOVER_USER");
}

}  // namespace quorvane::control
