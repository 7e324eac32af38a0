#include "engine/control/live_readiness.h"

#include "engine/venue/kalshi/kalshi_client.h"
#include "engine/venue/kalshi/kalshi_executor.h"

namespace quorvane::control {

bool executor_has_live_credentials(VenueExecutor& executor) {
  // Only the Kalshi executor holds an exchange client; every other executor
  // trades on paper alone.
  auto* kalshi = dynamic_cast<KalshiOrderExecutor*>(&executor);
  if (kalshi == nullptr) return false;
  const auto client = kalshi->client();
  return client != nullptr && client->has_credentials();
}

}  // namespace quorvane::control
