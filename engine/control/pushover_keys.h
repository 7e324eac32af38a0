// Whether the Pushover keys are present in the environment (read afresh on
// every call): VELTRIX_PUSHOVER_TOKEN and VELTRIX_PUSHOVER_USER.
#pragma once

namespace quorvane::control {

bool pushover_is_configured();

}  // namespace quorvane::control
