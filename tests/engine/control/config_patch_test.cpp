// The PATCH /config layers on their own: the type layer (422 problems), the
// checks with the exact messages users see, normalisation and the change map.
#include "engine/control/config_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/base/pyformat.h"
#include "engine/control/request.h"
#include "engine/control/vocabulary.h"
#include "engine/model/categories.h"

namespace quorvane::control {
namespace {

// Runs the two layers in order. type_config_patch turns the parsed body into typed fields and
// throws ValidationError on a wrong type. Only a body that gets through that layer reaches
// check_config_patch, which applies the range and vocabulary checks and throws HttpError.
SettingsChange checked(const std::string& body) {
  return check_config_patch(type_config_patch(Json::parse(body)));
}

// The 400 message of a body, or "" when it passes.
std::string refusal(const std::string& body) {
  // Only HttpError is caught, so a ValidationError from the type layer escapes and fails the test.
  // Every body in the message table must therefore be of the right types and fail, if at all, in
  // the checks.
  try {
    (void)checked(body);
    return "";
  } catch (const HttpError& e) {
    // A refusal must carry status 400 as well as the right message. The status is checked on every
    // caught error, not only on the ones whose message matches.
    EXPECT_EQ(e.status(), 400);
    return e.what();
  }
}

// Takes the words by value, so the sort leaves the caller's list alone. The expected "Valid:" list
// for sport categories is sorted, so the check must print the categories sorted, whatever order
// sport_categories() returns them in.
std::string sorted_list(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return py_list(words);
}

TEST(ConfigPatchChecks, MessagesAreExact) {
  // The strategy names are expected in alphabetical order inside every "Unknown strategy" message.
  const std::string strategies =
      "['lognormal', 'market_favorites', 'simple_favorites', 'simple_underdogs']";
  // Each pair is a body and its exact refusal, with "" meaning the body passes. In the
  // sports_disabled case, " Cricket " is trimmed and lowercased to 'cricket', the repeated "xfl"
  // is reported once and the known "nba" is left out. Map values print as given, so
  // sl_pct_overrides[Tennis] shows 1 and not 1.0, while the top-level real tp_pct shows 1.0. The
  // string "101" gets through the type layer as a whole number and is then out of range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "No fields provided"},
      {R"({"not_a_field": 1, "another": true})", "No fields provided"},
      // Real fields print with a decimal point, whole ones without.
      {R"({"tp_pct": 1})", "tp_pct=1.0 out of range [0.005, 0.5]"},
      {R"({"sl_pct": 0.001, "tp_pct": 0.6})", "tp_pct=0.6 out of range [0.005, 0.5]"},
      {R"({"max_positions": 0})", "max_positions=0 out of range [1, 100]"},
      {R"({"max_positions": "101"})", "max_positions=101 out of range [1, 100]"},
      {R"({"min_edge_after_fees": 0.00001})", ""},
      {R"({"kalshi_min_volume_24h": 1000001})",
       "kalshi_min_volume_24h=1000001.0 out of range [0.0, 1000000.0]"},
      {R"({"sports_min_edge": 1e-5, "min_edge_after_fees": -1e-05})",
       "min_edge_after_fees=-1e-05 out of range [0.0, 0.2]"},
      {R"({"max_deployed": 10000, "harvest_interval": 0})", ""},
      {R"({"tp_pct": null})", "tp_pct: not a number"},
      {R"({"harvest_enabled": null})", "harvest_enabled must be true or false"},
      {R"({"strategy": "martingale"})", "Unknown strategy: 'martingale'. Valid: " + strategies},
      {R"({"strategy": null})", "Unknown strategy: None. Valid: " + strategies},
      {R"({"strategy": "it's"})", "Unknown strategy: \"it's\". Valid: " + strategies},
      {R"({"agnostic_side": "Favorite"})",
       "Invalid agnostic_side: 'Favorite'. Valid: ['favorite', 'underdog']"},
      {R"({"sports_disabled": null})", "sports_disabled must be a list"},
      {R"({"agnostic_exclude_categories": null})", "agnostic_exclude_categories must be a list"},
      {R"({"sports_disabled": ["nba", " Cricket ", "xfl", "xfl"]})",
       "Unknown sport keys: ['cricket', 'xfl']. Valid: " + py_list(sports_allowed())},
      {R"({"agnostic_categories": ["tennis", "quidditch"]})",
       "Unknown sport categories: ['quidditch']. Valid: " + sorted_list(sport_categories())},
      {R"({"pushover_events": ["creds"]})",
       "Unknown push event kinds: ['creds']. Valid: " + py_list(push_event_kinds())},
      {R"({"agnostic_progress_overrides": {"Golf": 0.5}})",
       "Unknown progress-override sport: 'golf'. Valid: ['baseball', 'basketball', 'combat', "
       "'cricket', 'football', 'hockey', 'soccer', 'tennis']"},
      {R"({"agnostic_progress_overrides": {"Tennis": "x"}})",
       "agnostic_progress_overrides[Tennis]: not a number"},
      {R"({"agnostic_progress_overrides": {"tennis": 0.96}})",
       "agnostic_progress_overrides[tennis]=0.96 out of range [0.0, 0.95]"},
      {R"({"sl_pct_overrides": {"Tennis": 1}})",
       "sl_pct_overrides[Tennis]=1 out of range [0.01, 0.99]"},
      {R"({"sl_pct_overrides": {"tennis": "1.5"}})",
       "sl_pct_overrides[tennis]=1.5 out of range [0.01, 0.99]"},
      {R"({"sl_pct_overrides": {"nba": 0.2}})", "Unknown stop-loss sport: 'nba'"},
      {R"({"sl_pct_overrides": null})", "sl_pct_overrides must be an object"},
      {R"({"agnostic_hold_overrides": {"soccer": true}})",
       "agnostic_hold_overrides[soccer]: not a number"},
      {R"({"agnostic_hold_overrides": {"soccer": 121}})",
       "agnostic_hold_overrides[soccer]=121 out of range [0.0, 120.0]"},
      {R"({"agnostic_min_entry_overrides": {"curlingx": 0.5}})",
       "agnostic_min_entry_overrides: unknown sport 'curlingx'"},
      {R"({"agnostic_max_entry_overrides": null})",
       "agnostic_max_entry_overrides must be an object"},
      // Each map member is checked whole before the next one.
      {R"({"sl_pct_overrides": {"tennis": 5, "zzz": 0.2}})",
       "sl_pct_overrides[tennis]=5 out of range [0.01, 0.99]"},
  };
  // Streams the body into the failure output, so a failing case names which of the bodies it was.
  for (const auto& [body, message] : cases) EXPECT_EQ(refusal(body), message) << body;
}

// tp_pct is index 2 of the field table, strategy index 22 and pushover_events index 55. All three
// values are bad, yet only tp_pct is reported. The integral 9 still prints as 9.0 because tp_pct
// is a real field.
TEST(ConfigPatchChecks, FirstFailureInTableOrderWins) {
  // pushover_events comes last in the table, tp_pct third, whatever the body order.
  EXPECT_EQ(refusal(R"({"pushover_events": ["bogus"], "strategy": "x", "tp_pct": 9})"),
            "tp_pct=9.0 out of range [0.005, 0.5]");
}

// The 422 problems of a body: (type, loc) pairs.
std::vector<std::pair<std::string, std::string>> problems(const std::string& body) {
  // Returns an empty list when the type layer accepts the body. Any exception other than
  // ValidationError, such as a parse error on malformed JSON, is not caught here.
  try {
    (void)type_config_patch(Json::parse(body));
  } catch (const ValidationError& e) {
    std::vector<std::pair<std::string, std::string>> out;
    // loc.dump() gives compact JSON with no spaces, which is the form the expected strings use,
    // for example ["body","tp_pct"].
    for (const auto& p : e.problems()) out.emplace_back(p.type, p.loc.dump());
    return out;
  }
  return {};
}

TEST(ConfigPatchTypes, WrongTypesAreValidationProblems) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(problems(R"({"max_positions": "abc"})"),
            (P{{"int_parsing", R"(["body","max_positions"])"}}));
  EXPECT_EQ(problems(R"({"max_positions": 2.5})"),
            (P{{"int_from_float", R"(["body","max_positions"])"}}));
  EXPECT_EQ(problems(R"({"tp_pct": [1]})"), (P{{"float_type", R"(["body","tp_pct"])"}}));
  EXPECT_EQ(problems(R"({"tp_pct": "lots"})"), (P{{"float_parsing", R"(["body","tp_pct"])"}}));
  EXPECT_EQ(problems(R"({"strategy": 5})"), (P{{"string_type", R"(["body","strategy"])"}}));
  EXPECT_EQ(problems(R"({"harvest_enabled": "maybe"})"),
            (P{{"bool_parsing", R"(["body","harvest_enabled"])"}}));
  EXPECT_EQ(problems(R"({"sports_disabled": "nba"})"),
            (P{{"list_type", R"(["body","sports_disabled"])"}}));
  // A bad element inside a list is located by its index, so the loc gains a third entry, 1 for the
  // second element.
  EXPECT_EQ(problems(R"({"sports_disabled": ["nba", 7]})"),
            (P{{"string_type", R"(["body","sports_disabled",1])"}}));
  // The body is well formed, yet one list problem is reported for a list where an object is
  // wanted. A value of "x" inside an override map passes this layer, as the lenient case below
  // shows, and is refused only in the checks with "not a number".
  EXPECT_EQ(problems(R"({"sl_pct_overrides": [0.2]})"),
            (P{{"dict_type", R"(["body","sl_pct_overrides"])"}}));
  // Every problem is listed, in table order.
  EXPECT_EQ(problems(R"({"strategy": 1, "tp_pct": {}})"),
            (P{{"float_type", R"(["body","tp_pct"])"}, {"string_type", R"(["body","strategy"])"}}));
  // Values of the right type pass, including the lenient forms.
  EXPECT_TRUE(problems(R"({"max_positions": 5.0, "tp_pct": "0.1", "harvest_enabled": "off",
                           "skip_tie_markets": 1, "sl_pct_overrides": {"tennis": "x"}})")
                  .empty());
}

TEST(ConfigPatchApply, NormalisesAndReportsChangesInTableOrder) {
  // From the expected changes, the defaults of Config include max_positions 8, tp_pct 0.04,
  // strategy simple_favorites and harvest_enabled true.
  Config config;
  config.sports_disabled = {"nfl"};
  config.sl_pct_overrides = {{"soccer", 0.3}};
  // The keys come in a different order from the field table. The values also need normalising: "
  // Tennis " becomes tennis and "0.2" becomes 0.2. " NBA " is trimmed and lowercased, the empty
  // entry is dropped, and 12.0 becomes the integer 12.
  const SettingsChange patch = checked(R"({
      "sl_pct_overrides": {" Tennis ": "0.2"},
      "sports_disabled": [" NBA ", "", "mls"],
      "max_positions": 12.0,
      "tp_pct": 1e-2,
      "harvest_enabled": false,
      "strategy": "lognormal"})");

  // Names follow table position, not body order: max_positions 1, tp_pct 2, strategy 22,
  // sl_pct_overrides 39, harvest_enabled 51 and sports_disabled 53.
  EXPECT_EQ(patch_names(patch),
            (std::vector<std::string>{"max_positions", "tp_pct", "strategy", "sl_pct_overrides",
                                      "harvest_enabled", "sports_disabled"}));

  // The change is written into config in place. harvest_turned_off is true because harvest_enabled
  // goes from true to false.
  const AppliedSettings applied = apply_settings_change(config, patch);
  EXPECT_TRUE(applied.harvest_turned_off);
  const Json& changes = applied.changes;
  // Sets and maps are replaced whole, not merged. The old soccer override and the disabled nfl are
  // gone after the apply. The new sports list comes out sorted as ["mls","nba"].
  EXPECT_EQ(changes.dump(), R"({"max_positions":{"old":8,"new":12},)"
                            R"("tp_pct":{"old":0.04,"new":0.01},)"
                            R"("strategy":{"old":"simple_favorites","new":"lognormal"},)"
                            R"("sl_pct_overrides":{"old":{"soccer":0.3},"new":{"tennis":0.2}},)"
                            R"("harvest_enabled":{"old":true,"new":false},)"
                            R"("sports_disabled":{"old":["nfl"],"new":["mls","nba"]}})");
  EXPECT_EQ(config.max_positions, 12);
  // The body gave 1e-2, which reads to the same double as 0.01, so exact equality holds.
  EXPECT_EQ(config.tp_pct, 0.01);
  EXPECT_EQ(config.sports_disabled, (KeySet{"mls", "nba"}));
  EXPECT_EQ(config.sl_pct_overrides, (CategoryMap{{"tennis", 0.2}}));
  EXPECT_FALSE(config.harvest_enabled);
}

// The table has 56 names and strategy is at index 22. On the sorted copy, adjacent_find finds no
// pair of equal neighbours, which proves no name appears twice.
TEST(ConfigPatchApply, FieldTableHasEveryFieldOnce) {
  const auto& names = patch_field_names();
  ASSERT_EQ(names.size(), 56u);
  EXPECT_EQ(names.front(), "min_edge_after_fees");
  EXPECT_EQ(names[22], "strategy");
  EXPECT_EQ(names.back(), "pushover_events");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// This order fixes the order of patch_names, of the change report and of which refusal wins when
// several fields fail.
TEST(ConfigPatchApply, FieldsInTheirFixedOrder) {
  const std::vector<std::string> expected = {"min_edge_after_fees",
                                             "max_positions",
                                             "tp_pct",
                                             "sl_pct",
                                             "position_pct_min",
                                             "position_pct_max",
                                             "max_entries_per_market",
                                             "min_entry_price",
                                             "max_entry_price",
                                             "max_fair_price",
                                             "skip_tie_markets",
                                             "paper_realistic_fills",
                                             "max_deployed",
                                             "effective_roundtrip_cost",
                                             "scan_interval_seconds",
                                             "sports_min_edge",
                                             "stale_scan_seconds",
                                             "max_hold_seconds",
                                             "sl_blacklist_seconds",
                                             "kalshi_min_volume_24h",
                                             "kalshi_min_open_interest",
                                             "max_spread_pct",
                                             "strategy",
                                             "simple_min_entry_price",
                                             "simple_max_entry_price",
                                             "simple_min_time_elapsed",
                                             "simple_target_profit",
                                             "underdog_min_entry_price",
                                             "underdog_max_entry_price",
                                             "underdog_min_time_elapsed",
                                             "agnostic_min_entry_price",
                                             "agnostic_max_entry_price",
                                             "agnostic_max_hours_to_close",
                                             "agnostic_min_up_move",
                                             "agnostic_categories",
                                             "agnostic_side",
                                             "agnostic_live_only",
                                             "agnostic_min_event_progress",
                                             "agnostic_progress_overrides",
                                             "sl_pct_overrides",
                                             "agnostic_hold_floor",
                                             "agnostic_hold_minutes",
                                             "agnostic_min_entry_overrides",
                                             "agnostic_max_entry_overrides",
                                             "agnostic_hold_overrides",
                                             "agnostic_exclude_categories",
                                             "liquidity_gate_enabled",
                                             "liquidity_min_depth_ratio",
                                             "starting_balance",
                                             "harvest_target",
                                             "harvest_threshold",
                                             "harvest_enabled",
                                             "harvest_interval",
                                             "sports_disabled",
                                             "pushover_enabled",
                                             "pushover_events"};
  EXPECT_EQ(patch_field_names(), expected);
}

// The result is optional. Surrounding spaces, a leading sign and an exponent are accepted. An
// overflowing value such as 1e999 reads as infinity rather than failing. Hex, trailing text and
// the empty string give no value.
TEST(NumberText, ReadsLikePythonFloat) {
  EXPECT_EQ(parse_number_text(" 0.25 "), 0.25);
  EXPECT_EQ(parse_number_text("+3"), 3.0);
  EXPECT_EQ(parse_number_text("1e-3"), 0.001);
  EXPECT_TRUE(std::isinf(*parse_number_text("1e999")));
  EXPECT_FALSE(parse_number_text("0x10"));
  EXPECT_FALSE(parse_number_text("1.5abc"));
  EXPECT_FALSE(parse_number_text(""));
}

}  // namespace
}  // namespace quorvane::control
