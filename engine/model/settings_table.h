// The engine's settings, each declared once: its name, its Config member (whose
// type is the setting's kind), the values a run-time change may bring, the
// command-line option that sets it at start, and its place in each ordered list
// the engine writes or reads: the saved-settings file, the PATCH /config table,
// the /config snapshot and the state file's "config" object.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/model/config.h"

namespace quorvane {

// The Config member a setting lives in.
using SettingMember = std::variant<double Config::*, int Config::*, bool Config::*,
                                   std::string Config::*, KeySet Config::*, CategoryMap Config::*>;

// A setting's kind, in the order of SettingMember's alternatives.
enum class SettingKind { kNumber, kInteger, kBool, kText, kSet, kCategoryMap };

// What a run-time change (PATCH /config) must satisfy.
enum class ChangeCheck {
  kFixed,            // not changeable at run time
  kRange,            // a number or integer within [min, max]
  kSwitch,           // true or false
  kStrategy,         // one of the entry strategies
  kSide,             // "favorite" or "underdog"
  kLeagues,          // league keys the sports source knows
  kSportCategories,  // sport category keys
  kPushKinds,        // event kinds that may be pushed
  kAnyWords,         // any words (not compared with a vocabulary)
  kProgressMap,      // progress-capable category -> value within [min, max]
  kStopLossMap,      // sport category -> value within [min, max]
  kCategoryMap,      // sport category -> value within [min, max]
};

struct SettingChange {
  ChangeCheck check = ChangeCheck::kFixed;
  double min = 0.0;
  double max = 0.0;
};

// How the command line sets a setting at start.
enum class OptionUse {
  kNone,     // no option: the setting keeps its default
  kValue,    // the option's number, integer or text as given
  kFlagOn,   // a flag that turns the switch on
  kFlagOff,  // a flag that turns the switch off
  kKeyList,  // comma-separated keys: trimmed, lower-cased, empty ones dropped
  kDerived,  // worked out at start from this option and others
};

struct SettingOption {
  OptionUse use = OptionUse::kNone;
  std::string_view name;  // with the leading "--"
};

// The ordered lists a setting may belong to.
enum class SettingList { kSaved, kPatch, kShown, kStateFile };
inline constexpr std::size_t kSettingLists = 4;

// A setting's 1-based place in each list; 0 leaves it out of that list.
struct SettingPlaces {
  int saved = 0;       // the saved-settings file
  int patch = 0;       // PATCH /config: the order fields are checked, applied and logged
  int shown = 0;       // the /config snapshot
  int state_file = 0;  // the state file's "config" object
};

struct Setting {
  std::string_view name;
  SettingMember member;
  SettingPlaces places;
  SettingChange change;
  SettingOption option;
};

inline constexpr std::size_t kSettingCount = 80;

// Every Config member once, in the order Config declares them.
const std::array<Setting, kSettingCount>& settings_table();

// The settings of one list, in that list's order.
const std::vector<const Setting*>& settings_in(SettingList list);

// The setting called `name`, or nullptr.
const Setting* find_setting(std::string_view name);

SettingKind setting_kind(const Setting& setting);

// The setting's place in `list` (0: not in it).
int place_in(const Setting& setting, SettingList list);

}  // namespace quorvane
