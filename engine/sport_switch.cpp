#include "engine/sport_switch.h"

#include "engine/veltrix.h"

namespace quorvane {

namespace {

// Applies `change` to the set of leagues switched off; returns the set after it.
template <class Change>
KeySet change_sports_disabled(Veltrix& engine, Change&& change) {
  KeySet after;
  engine.change_config([&](Config& config) {
    change(config.sports_disabled);
    after = config.sports_disabled;
  });
  return after;
}

}  // namespace

KeySet disable_sport(Veltrix& engine, const std::string& key) {
  return change_sports_disabled(engine, [&](KeySet& off) { off.insert(key); });
}

KeySet enable_sport(Veltrix& engine, const std::string& key) {
  return change_sports_disabled(engine, [&](KeySet& off) { off.erase(key); });
}

}  // namespace quorvane
