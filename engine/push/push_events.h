// Turning an event of the engine's feed into a push: the title (prefix, a
// middle dot and the kind, plus the P&L when the event has one), the message
// (the event's text, plus the P&L percentage), and the priority and sound of
// the event's kind.
#pragma once

#include <string>
#include <string_view>

#include "engine/model/json.h"

namespace quorvane {

struct PushStyle {
  int priority = 0;
  std::string sound;  // empty: no sound field
};

// The priority and sound of an event kind; unknown kinds get 0 and no sound.
PushStyle push_style(std::string_view kind);

// "{prefix} · {KIND}", then " $+1.20" when `extra` holds a numeric `pnl`.
std::string push_title(const std::string& kind, const Json& extra,
                       const std::string& prefix = "Veltrix");
// `text`, then a line break and "(+3.2%)" when `extra` holds a numeric `pnl_pct`.
std::string push_text(const std::string& text, const Json& extra);

// Sends the event with notify_push; `extra` may be null. Never throws.
bool push_for_event(const std::string& kind, const std::string& text, const Json& extra = nullptr,
                    const std::string& title_prefix = "Veltrix");

}  // namespace quorvane
