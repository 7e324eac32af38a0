/*
 * Turns a feed event into a push message: a fixed table maps the event kind to a priority and
 * sound, the title and message are built from the kind, the text and the optional numeric pnl and
 * pnl_pct members of extra, and notify_push sends the result. push_for_event turns any exception
 * into a false return, so callers only see success or failure.
 */
#include "engine/push/push_events.h"

#include <map>
#include <optional>

#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/model/json.h"
#include "engine/push/pushover.h"

namespace quorvane {

namespace {

// std::less<> lets find take a string_view without building a string; an empty sound means the
// message carries no sound field.
const std::map<std::string, PushStyle, std::less<>>& styles() {
  static const std::map<std::string, PushStyle, std::less<>> table = {
      {"sl", {1, "falling"}},
      {"shutdown", {1, "siren"}},
      {"watchdog", {1, "siren"}},
      {"error", {1, "siren"}},
      {"buy", {0, "pushover"}},
      {"tp", {0, "cashregister"}},
      {"harvest", {0, "cashregister"}},
      {"manual_close", {0, "pushover"}},
      {"pause", {-1, ""}},
      {"resume", {-1, ""}},
      {"config_patch", {-1, ""}},
      {"scan_now", {-1, ""}},
      {"release", {-1, ""}},
      {"start", {0, ""}},
      {"stop", {0, ""}},
  };
  return table;
}

// A member that reads as a number: a JSON number or a numeric text.
std::optional<double> number_member(const Json& extra, const char* key) {
  if (!extra.is_object()) return std::nullopt;
  const auto it = extra.find(key);
  if (it == extra.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  // A boolean counts as 1 or 0, so pnl: true shows as $+1.00.
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (!it->is_string()) return std::nullopt;
  const std::string text = trim(it->get<std::string>());
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    // Only text that parses in full is accepted: "1.5x" uses 3 of its 4 characters and is dropped,
    // and text that stod rejects or cannot hold throws and also yields nullopt.
    const double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
    // Not a number: ignored.
  }
  return std::nullopt;
}

}  // namespace

PushStyle push_style(std::string_view kind) {
  const auto& table = styles();
  // An unknown kind gets a default PushStyle: priority 0 and no sound.
  if (const auto it = table.find(kind); it != table.end()) return it->second;
  return {};
}

std::string push_title(const std::string& kind, const Json& extra, const std::string& prefix) {
  // The kind is upper-cased, so kind "tp" with pnl 1.2 gives "Veltrix · TP $+1.20".
  std::string title = prefix + " \xC2\xB7 " + to_upper(kind);  // U+00B7 middle dot
  if (const auto pnl = number_member(extra, "pnl")) title += " $" + signed_fixed(*pnl, 2);
  return title;
}

std::string push_text(const std::string& text, const Json& extra) {
  std::string out = text;
  if (const auto pct = number_member(extra, "pnl_pct")) {
    out += "\n(" + signed_percent(*pct, 1) + ")";
  }
  return out;
}

bool push_for_event(const std::string& kind, const std::string& text, const Json& extra,
                    const std::string& title_prefix) {
  // The try also covers building the title and text, so a failure in formatting returns false as
  // well.
  try {
    const PushStyle style = push_style(kind);
    PushMessage message;
    message.title = push_title(kind, extra, title_prefix);
    message.message = push_text(text, extra);
    message.priority = style.priority;
    message.sound = style.sound;
    return notify_push(message);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorvane
