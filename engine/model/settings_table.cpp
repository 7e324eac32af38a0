/*
 * Declares every setting once in a constexpr table, with its Config member, its place in each of
 * the four ordered lists, the rule a run-time change must meet and its command-line option, and
 * then has the compiler check that table. The compile-time checks require unique names and
 * members, places that run densely from 1 to N in each list, fixed list lengths, and change rules
 * and options that fit each member's kind, so a bad row fails the build instead of a run. At run
 * time settings_in builds each list's order once from the places, while find_setting, setting_kind
 * and place_in read single rows. The table lives in static storage and is never written, so the
 * pointers handed out stay valid for the whole program.
 */
#include "engine/model/settings_table.h"

#include <type_traits>

namespace quorvane {

namespace {

// --- row helpers ---------------------------------------------------------------

constexpr SettingChange fixed() { return {}; }
// A range row holds inclusive bounds; checks_fit_kinds accepts it only on a number or integer
// member and only when min < max, so range(5, 5) would fail the build.
constexpr SettingChange range(double min, double max) { return {ChangeCheck::kRange, min, max}; }
// A switch row leaves min and max at 0; checks_fit_kinds reads no bounds for kSwitch.
constexpr SettingChange any_switch() { return {ChangeCheck::kSwitch}; }
// For a vocabulary check the bounds stay 0 and go unread, because checks_fit_kinds pairs these
// checks with text or set members.
constexpr SettingChange words(ChangeCheck check) { return {check}; }
// Here the bounds apply to each value of the category map, and checks_fit_kinds requires min < max
// just as it does for a range.
constexpr SettingChange per_category(ChangeCheck check, double min, double max) {
  return {check, min, max};
}

// A row with no option must keep the empty name, because options_fit_kinds rejects kNone with a
// name, and every other use needs a name starting with "--".
constexpr SettingOption no_option() { return {}; }
constexpr SettingOption value(std::string_view name) { return {OptionUse::kValue, name}; }
constexpr SettingOption flag_on(std::string_view name) { return {OptionUse::kFlagOn, name}; }
constexpr SettingOption flag_off(std::string_view name) { return {OptionUse::kFlagOff, name}; }
constexpr SettingOption key_list(std::string_view name) { return {OptionUse::kKeyList, name}; }
// A derived option only records the name it is worked out from; options_fit_kinds places no kind
// rule on it, only the "--" prefix.
constexpr SettingOption derived(std::string_view name) { return {OptionUse::kDerived, name}; }

using C = ChangeCheck;

// The name is the member's own.
#define SETTING(member) #member, &Config::member

// Each row gives name and member through SETTING, then places, change rule and option; places left
// out stay 0, so harvest_target (patch 50, shown 50) is absent from the saved list and the state
// file. A row with no places at all must use fixed(), and any row with a patch place must not, or
// checks_fit_kinds fails.
constexpr std::array<Setting, kSettingCount> kSettings = {{
    {SETTING(starting_balance),
     {.patch = 49, .shown = 49, .state_file = 1},
     range(1.0, 1000000.0),
     value("--balance")},
    {SETTING(harvest_threshold),
     {.patch = 51, .shown = 51, .state_file = 2},
     range(1.0, 1000000.0),
     derived("--harvest")},
    {SETTING(harvest_target),
     {.patch = 50, .shown = 50},
     range(1.0, 1000000.0),
     value("--balance")},
    {SETTING(harvest_enabled),
     {.saved = 47, .patch = 52, .shown = 52, .state_file = 3},
     any_switch(),
     flag_off("--disable-harvest")},
    {SETTING(harvest_interval),
     {.saved = 48, .patch = 53, .shown = 53, .state_file = 4},
     range(0.0, 1000000.0),
     value("--harvest-interval")},
    {SETTING(max_positions),
     {.saved = 7, .patch = 2, .shown = 2, .state_file = 8},
     range(1, 100),
     value("--max-pos")},
    {SETTING(min_position_size), {}, fixed(), no_option()},
    {SETTING(position_pct_min),
     {.saved = 5, .patch = 5, .shown = 5},
     range(0.01, 1.0),
     value("--position-pct-min")},
    {SETTING(position_pct_max),
     {.saved = 6, .patch = 6, .shown = 6},
     range(0.01, 1.0),
     value("--position-pct-max")},
    {SETTING(max_deployed),
     {.saved = 9, .patch = 13, .shown = 13},
     range(0.0, 10000.0),
     value("--max-deployed")},
    {SETTING(min_liquidity), {}, fixed(), no_option()},
    {SETTING(min_volume_24h), {}, fixed(), no_option()},
    {SETTING(kalshi_min_volume_24h),
     {.saved = 42, .patch = 20, .shown = 20},
     range(0.0, 1000000.0),
     no_option()},
    {SETTING(kalshi_min_open_interest),
     {.saved = 43, .patch = 21, .shown = 21},
     range(0.0, 1000000.0),
     no_option()},
    {SETTING(max_spread_pct),
     {.saved = 44, .patch = 22, .shown = 22},
     range(0.01, 0.5),
     no_option()},
    {SETTING(tp_pct),
     {.saved = 2, .patch = 3, .shown = 3, .state_file = 5},
     range(0.005, 0.5),
     value("--tp")},
    {SETTING(sl_pct),
     {.saved = 3, .patch = 4, .shown = 4, .state_file = 6},
     range(0.005, 0.99),
     value("--sl")},
    {SETTING(scan_interval_seconds),
     {.saved = 38, .patch = 15, .shown = 15, .state_file = 9},
     range(1, 3600),
     derived("--interval")},
    {SETTING(sl_blacklist_seconds),
     {.saved = 41, .patch = 19, .shown = 19},
     range(60, 86400),
     value("--sl-blacklist-seconds")},
    {SETTING(effective_roundtrip_cost),
     {.saved = 36, .patch = 14, .shown = 14, .state_file = 10},
     range(0.0, 0.1),
     derived("--fee-cost")},
    {SETTING(arb_min_edge), {}, fixed(), no_option()},
    {SETTING(min_edge_after_fees),
     {.patch = 1, .shown = 1, .state_file = 11},
     range(0.0, 0.2),
     value("--min-edge")},
    {SETTING(sports_score_bonus), {}, fixed(), no_option()},
    {SETTING(sports_min_edge),
     {.saved = 37, .patch = 16, .shown = 16},
     range(0.0, 0.2),
     value("--sports-edge")},
    {SETTING(sports_enabled), {.shown = 54}, fixed(), flag_on("--sports-mode")},
    {SETTING(sports_disabled),
     {.saved = 50, .patch = 54, .shown = 55},
     words(C::kLeagues),
     derived("--disable-sports")},
    {SETTING(strategy),
     {.saved = 1, .patch = 23, .shown = 23},
     words(C::kStrategy),
     value("--strategy")},
    {SETTING(simple_min_entry_price),
     {.saved = 13, .patch = 24, .shown = 24},
     range(0.01, 0.99),
     value("--simple-min-entry")},
    {SETTING(simple_max_entry_price),
     {.saved = 14, .patch = 25, .shown = 25},
     range(0.01, 0.99),
     value("--simple-max-entry")},
    {SETTING(simple_min_time_elapsed),
     {.saved = 15, .patch = 26, .shown = 26},
     range(0.0, 1.0),
     value("--simple-min-elapsed")},
    {SETTING(simple_target_profit),
     {.saved = 16, .patch = 27, .shown = 27},
     range(0.1, 100.0),
     value("--simple-target-profit")},
    {SETTING(underdog_min_entry_price),
     {.saved = 17, .patch = 28, .shown = 28},
     range(0.01, 0.99),
     value("--underdog-min-entry")},
    {SETTING(underdog_max_entry_price),
     {.saved = 18, .patch = 29, .shown = 29},
     range(0.01, 0.99),
     value("--underdog-max-entry")},
    {SETTING(underdog_min_time_elapsed),
     {.saved = 19, .patch = 30, .shown = 30},
     range(0.0, 1.0),
     value("--underdog-min-elapsed")},
    {SETTING(agnostic_min_entry_price),
     {.saved = 20, .patch = 31, .shown = 31},
     range(0.01, 0.99),
     value("--agnostic-min-entry")},
    {SETTING(agnostic_max_entry_price),
     {.saved = 21, .patch = 32, .shown = 32},
     range(0.01, 0.99),
     value("--agnostic-max-entry")},
    {SETTING(agnostic_max_hours_to_close),
     {.saved = 22, .patch = 33, .shown = 33},
     range(0.0, 168.0),
     value("--agnostic-max-hours")},
    {SETTING(agnostic_min_up_move),
     {.saved = 23, .patch = 34, .shown = 34},
     range(0.0, 0.5),
     value("--agnostic-min-upmove")},
    {SETTING(agnostic_side),
     {.saved = 24, .patch = 36, .shown = 35},
     words(C::kSide),
     value("--agnostic-side")},
    {SETTING(agnostic_live_only),
     {.saved = 25, .patch = 37, .shown = 36},
     any_switch(),
     flag_on("--agnostic-live-only")},
    {SETTING(agnostic_min_event_progress),
     {.saved = 26, .patch = 38, .shown = 37},
     range(0.0, 0.95),
     value("--agnostic-min-progress")},
    {SETTING(agnostic_progress_overrides),
     {.saved = 27, .patch = 39, .shown = 38},
     per_category(C::kProgressMap, 0.0, 0.95),
     no_option()},
    {SETTING(sl_pct_overrides),
     {.saved = 4, .patch = 40, .shown = 39, .state_file = 7},
     per_category(C::kStopLossMap, 0.01, 0.99),
     no_option()},
    {SETTING(agnostic_hold_floor),
     {.saved = 28, .patch = 41, .shown = 40},
     range(0.0, 0.99),
     value("--agnostic-hold-floor")},
    {SETTING(agnostic_hold_minutes),
     {.saved = 29, .patch = 42, .shown = 41},
     range(0.0, 120.0),
     value("--agnostic-hold-minutes")},
    {SETTING(agnostic_min_entry_overrides),
     {.saved = 31, .patch = 43, .shown = 42},
     per_category(C::kCategoryMap, 0.01, 0.99),
     no_option()},
    {SETTING(agnostic_max_entry_overrides),
     {.saved = 32, .patch = 44, .shown = 43},
     per_category(C::kCategoryMap, 0.01, 0.99),
     no_option()},
    {SETTING(agnostic_hold_overrides),
     {.saved = 33, .patch = 45, .shown = 44},
     per_category(C::kCategoryMap, 0.0, 120.0),
     no_option()},
    {SETTING(agnostic_categories),
     {.saved = 30, .patch = 35, .shown = 45},
     words(C::kSportCategories),
     key_list("--agnostic-categories")},
    {SETTING(agnostic_exclude_categories),
     {.saved = 34, .patch = 46, .shown = 46},
     words(C::kAnyWords),
     key_list("--agnostic-exclude-categories")},
    {SETTING(liquidity_gate_enabled),
     {.saved = 45, .patch = 47, .shown = 47},
     any_switch(),
     flag_on("--liquidity-gate")},
    {SETTING(liquidity_min_depth_ratio),
     {.saved = 46, .patch = 48, .shown = 48},
     range(0.1, 10.0),
     value("--liquidity-min-depth-ratio")},
    {SETTING(liquidity_price_tolerance), {}, fixed(), no_option()},
    {SETTING(platform), {}, fixed(), derived("--platform")},
    {SETTING(force_paper), {}, fixed(), derived("--dry-run")},
    {SETTING(supervisor_pid), {}, fixed(), value("--supervisor-pid")},
    {SETTING(clob_host), {}, fixed(), no_option()},
    {SETTING(gamma_host), {}, fixed(), no_option()},
    {SETTING(kalshi_host), {}, fixed(), value("--kalshi-host")},
    {SETTING(debug_scanner), {}, fixed(), flag_on("--debug-scanner")},
    {SETTING(espn_host), {}, fixed(), no_option()},
    {SETTING(chain_id), {}, fixed(), no_option()},
    {SETTING(paper_realistic_fills),
     {.saved = 49, .patch = 12, .shown = 12},
     any_switch(),
     no_option()},
    {SETTING(signal_db_path), {}, fixed(), value("--db")},
    {SETTING(state_json_path), {}, fixed(), value("--state")},
    {SETTING(state_history_points), {}, fixed(), no_option()},
    {SETTING(pushover_enabled), {.patch = 55, .shown = 56}, any_switch(), no_option()},
    {SETTING(pushover_events), {.patch = 56, .shown = 57}, words(C::kPushKinds), no_option()},
    {SETTING(require_real_edge), {}, fixed(), no_option()},
    {SETTING(stale_scan_seconds),
     {.saved = 39, .patch = 17, .shown = 17},
     range(60, 7200),
     no_option()},
    {SETTING(max_hold_seconds),
     {.saved = 40, .patch = 18, .shown = 18},
     range(300, 86400),
     no_option()},
    {SETTING(min_entry_price),
     {.saved = 10, .patch = 8, .shown = 8},
     range(0.01, 0.99),
     value("--min-entry-price")},
    {SETTING(max_entry_price),
     {.saved = 11, .patch = 9, .shown = 9},
     range(0.01, 0.99),
     value("--max-entry-price")},
    {SETTING(max_fair_price),
     {.saved = 12, .patch = 10, .shown = 10},
     range(0.5, 0.99),
     value("--max-fair-price")},
    {SETTING(max_entries_per_market),
     {.saved = 8, .patch = 7, .shown = 7},
     range(1, 20),
     value("--max-entries-per-market")},
    {SETTING(skip_tie_markets),
     {.saved = 35, .patch = 11, .shown = 11},
     any_switch(),
     flag_off("--allow-tie-markets")},
    {SETTING(tie_fair_band), {}, fixed(), no_option()},
    {SETTING(max_hours_to_close), {}, fixed(), value("--max-hours-to-close")},
    {SETTING(series_window_hours), {}, fixed(), value("--series-window-hours")},
    {SETTING(live_match_window_hours), {}, fixed(), value("--live-window-hours")},
}};

#undef SETTING

// Picks the field of SettingPlaces that matches the list; the switch covers all four enumerators,
// so the trailing 0 is reached only by a value cast into SettingList from outside its range.
constexpr int place(const Setting& s, SettingList list) {
  switch (list) {
    case SettingList::kSaved:
      return s.places.saved;
    case SettingList::kPatch:
      return s.places.patch;
    case SettingList::kShown:
      return s.places.shown;
    case SettingList::kStateFile:
      return s.places.state_file;
  }
  return 0;
}

// True when the SettingMember alternative at the kind's numeric value is Member; the static_assert
// below pins all six kinds this way, and that is what makes the cast in kind_of correct.
// Reordering the enum or the variant alone breaks the build.
template <SettingKind kind, typename Member>
constexpr bool alternative_is() {
  return std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), SettingMember>,
                        Member>;
}
static_assert(alternative_is<SettingKind::kNumber, double Config::*>() &&
                  alternative_is<SettingKind::kInteger, int Config::*>() &&
                  alternative_is<SettingKind::kBool, bool Config::*>() &&
                  alternative_is<SettingKind::kText, std::string Config::*>() &&
                  alternative_is<SettingKind::kSet, KeySet Config::*>() &&
                  alternative_is<SettingKind::kCategoryMap, CategoryMap Config::*>(),
              "SettingKind follows the order of SettingMember's alternatives");

// The variant's active index is the kind: a double Config::* member has index 0, which is kNumber.
constexpr SettingKind kind_of(const Setting& s) {
  return static_cast<SettingKind>(s.member.index());
}

// --- checks the compiler makes --------------------------------------------------

constexpr bool names_and_members_unique() {
  // Compares each pair once, with j starting past i; members are compared as variants, so a match
  // needs the same alternative and the same member pointer.
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    for (std::size_t j = i + 1; j < kSettings.size(); ++j) {
      if (kSettings[i].name == kSettings[j].name) return false;
      if (kSettings[i].member == kSettings[j].member) return false;
    }
  }
  return true;
}

// Counts the rows with a positive place in the list; once places_dense holds, this is the list's
// length N.
constexpr int count_in(SettingList list) {
  int count = 0;
  for (const Setting& s : kSettings) count += place(s, list) > 0 ? 1 : 0;
  return count;
}

// Each list's places run 1..N with none taken twice.
constexpr bool places_dense(SettingList list) {
  // The first pass requires exactly one holder for each place from 1 to count. If two rows both
  // took patch place 54, place 54 would have 2 holders and some other place would have none, and
  // either one fails. The second pass rejects negative places and places above count.
  const int count = count_in(list);
  for (int p = 1; p <= count; ++p) {
    int holders = 0;
    for (const Setting& s : kSettings) holders += place(s, list) == p ? 1 : 0;
    if (holders != 1) return false;
  }
  for (const Setting& s : kSettings) {
    if (place(s, list) < 0 || place(s, list) > count) return false;
  }
  return true;
}

// Exactly the patchable settings carry a check, and each check fits its kind.
constexpr bool checks_fit_kinds() {
  for (const Setting& s : kSettings) {
    const SettingKind kind = kind_of(s);
    // A setting can change at run time exactly when it has a place in the PATCH list.
    const bool patchable = s.places.patch > 0;
    bool fits = false;
    switch (s.change.check) {
      case C::kFixed:
        fits = !patchable;
        break;
      case C::kRange:
        // Integer members use range as well, with their bounds stored as doubles; max_positions is
        // range(1, 100).
        fits = (kind == SettingKind::kNumber || kind == SettingKind::kInteger) &&
               s.change.min < s.change.max;
        break;
      case C::kSwitch:
        fits = kind == SettingKind::kBool;
        break;
      case C::kStrategy:
      case C::kSide:
        fits = kind == SettingKind::kText;
        break;
      case C::kLeagues:
      case C::kSportCategories:
      case C::kPushKinds:
      case C::kAnyWords:
        fits = kind == SettingKind::kSet;
        break;
      case C::kProgressMap:
      case C::kStopLossMap:
      case C::kCategoryMap:
        fits = kind == SettingKind::kCategoryMap && s.change.min < s.change.max;
        break;
    }
    // Requires both directions: patchable rows carry a real check and unpatchable ones carry
    // kFixed. So sports_enabled, which is shown but has no patch place, must stay fixed().
    if (!fits || (patchable != (s.change.check != C::kFixed))) return false;
    // The saved settings are those a user tunes at run time.
    if (s.places.saved > 0 && !patchable) return false;
  }
  return true;
}

// Options that carry a value or a flag fit the member they set.
constexpr bool options_fit_kinds() {
  for (const Setting& s : kSettings) {
    const SettingKind kind = kind_of(s);
    switch (s.option.use) {
      case OptionUse::kNone:
        // kNone must carry no name, so a name on a row without an option cannot slip through.
        if (!s.option.name.empty()) return false;
        break;
      case OptionUse::kValue:
        // A value option takes a number, an integer or a text; a switch, set or map member needs a
        // flag, key-list or derived option instead.
        if (kind != SettingKind::kNumber && kind != SettingKind::kInteger &&
            kind != SettingKind::kText) {
          return false;
        }
        break;
      case OptionUse::kFlagOn:
      case OptionUse::kFlagOff:
        if (kind != SettingKind::kBool) return false;
        break;
      case OptionUse::kKeyList:
        if (kind != SettingKind::kSet) return false;
        break;
      case OptionUse::kDerived:
        // A derived option may sit on a member of any kind.
        break;
    }
    if (s.option.use != OptionUse::kNone && !s.option.name.starts_with("--")) return false;
  }
  return true;
}

static_assert(names_and_members_unique(), "a setting is declared twice");
static_assert(places_dense(SettingList::kSaved), "saved-settings places must run 1..N");
static_assert(places_dense(SettingList::kPatch), "PATCH /config places must run 1..N");
static_assert(places_dense(SettingList::kShown), "/config places must run 1..N");
static_assert(places_dense(SettingList::kStateFile), "state-file places must run 1..N");
// The exact list lengths are asserted, so adding or removing a setting from a list means changing
// these numbers and renumbering that list's places so they stay dense.
static_assert(count_in(SettingList::kSaved) == 50 && count_in(SettingList::kPatch) == 56 &&
                  count_in(SettingList::kShown) == 57 && count_in(SettingList::kStateFile) == 11,
              "a list lost or gained a setting");
static_assert(checks_fit_kinds(), "a run-time check does not fit its setting");
static_assert(options_fit_kinds(), "a command-line option does not fit its setting");

// Sizes the vector to the list's length and drops each row into slot place - 1; the density
// asserts guarantee that every slot is filled once, so no nullptr is left and no slot is
// overwritten.
std::vector<const Setting*> ordered(SettingList list) {
  std::vector<const Setting*> sorted(static_cast<std::size_t>(count_in(list)));
  for (const Setting& s : kSettings) {
    if (place(s, list) > 0) sorted[static_cast<std::size_t>(place(s, list) - 1)] = &s;
  }
  return sorted;
}

}  // namespace

// The whole table in declaration order, including fixed settings that belong to no list.
const std::array<Setting, kSettingCount>& settings_table() { return kSettings; }

const std::vector<const Setting*>& settings_in(SettingList list) {
  // A function-local static is built on the first call and is thread-safe to initialise;
  // afterwards each call only indexes it. The initialisers must stay in SettingList's enumerator
  // order, because the enum's value is used as the index.
  static const std::array<std::vector<const Setting*>, kSettingLists> lists = {
      ordered(SettingList::kSaved), ordered(SettingList::kPatch), ordered(SettingList::kShown),
      ordered(SettingList::kStateFile)};
  // There is no bounds check here, so list must be one of the four enumerators.
  return lists[static_cast<std::size_t>(list)];
}

// Linear, case-sensitive scan over all 80 rows; because names are unique, the first match is the
// only one.
const Setting* find_setting(std::string_view name) {
  for (const Setting& s : kSettings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The public form of kind_of, so callers can switch on a row's kind without touching the variant's
// index.
SettingKind setting_kind(const Setting& setting) { return kind_of(setting); }

// The public form of place; 0 means the setting is not in that list.
int place_in(const Setting& setting, SettingList list) { return place(setting, list); }

}  // namespace quorvane
