// Whether an executor could trade live: it has an exchange client holding
// usable credentials.
#pragma once

#include "engine/venue/venue.h"

namespace quorvane::control {

bool executor_has_live_credentials(VenueExecutor& executor);

}  // namespace quorvane::control
