// Turns a platform name into that venue's market scanner and order executor.
#pragma once

#include <memory>
#include <string>

#include "engine/model/config.h"
#include "engine/venue/venue.h"

namespace quorvane {

struct Venue {
  std::unique_ptr<VenueScanner> scanner;
  std::shared_ptr<VenueExecutor> executor;
};

// Builds the venue named by `platform` (lower case): "kalshi", else Polymarket
// (the default platform). Logs its "Platform: ..." line.
Venue make_venue(const std::string& platform, SharedConfig& config);

}  // namespace quorvane
