// Switching one league off or on at run time, as the core does it: under
// config_lock the league joins or leaves `sports_disabled`, and the settings
// are published whole. The change is not saved: it lasts until the next saved
// change of the settings or the end of the engine.
#pragma once

#include <string>

#include "engine/model/config.h"

namespace quorvane {

class Veltrix;

// `key` is a league key as the sports list names it (trimmed, lower case),
// checked by the caller. Returns `sports_disabled` after the change. Logs
// nothing.
KeySet disable_sport(Veltrix& engine, const std::string& key);
KeySet enable_sport(Veltrix& engine, const std::string& key);

}  // namespace quorvane
