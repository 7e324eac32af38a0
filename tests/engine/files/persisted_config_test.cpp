/*
 * Tests the saved-settings file kept beside the engine's state file. It checks how that file's
 * name, and the names of the marker, runtime and log files, follow from the state path. It also
 * checks the fixed list and order of the fifty saved fields, their two-space layout with sets
 * sorted, and a full round trip through save and apply. Loading must count only values a field can
 * hold, ignore unknown keys, log one summary line and leave the shared config untouched when
 * nothing usable is found. Saving must move an unreadable file aside first and refuse to write a
 * non-finite value.
 */
#include "engine/files/persisted_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/files/engine_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using quorvane::testing::LogCapture;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace quorvane {
namespace {

// The fifty saved field names in the order they must appear; both the declared list and the keys
// of a written file are compared with it.
const std::vector<std::string> kExpectedFields = {"strategy",
                                                  "tp_pct",
                                                  "sl_pct",
                                                  "sl_pct_overrides",
                                                  "position_pct_min",
                                                  "position_pct_max",
                                                  "max_positions",
                                                  "max_entries_per_market",
                                                  "max_deployed",
                                                  "min_entry_price",
                                                  "max_entry_price",
                                                  "max_fair_price",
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
                                                  "agnostic_side",
                                                  "agnostic_live_only",
                                                  "agnostic_min_event_progress",
                                                  "agnostic_progress_overrides",
                                                  "agnostic_hold_floor",
                                                  "agnostic_hold_minutes",
                                                  "agnostic_categories",
                                                  "agnostic_min_entry_overrides",
                                                  "agnostic_max_entry_overrides",
                                                  "agnostic_hold_overrides",
                                                  "agnostic_exclude_categories",
                                                  "skip_tie_markets",
                                                  "effective_roundtrip_cost",
                                                  "sports_min_edge",
                                                  "scan_interval_seconds",
                                                  "stale_scan_seconds",
                                                  "max_hold_seconds",
                                                  "sl_blacklist_seconds",
                                                  "kalshi_min_volume_24h",
                                                  "kalshi_min_open_interest",
                                                  "max_spread_pct",
                                                  "liquidity_gate_enabled",
                                                  "liquidity_min_depth_ratio",
                                                  "harvest_enabled",
                                                  "harvest_interval",
                                                  "paper_realistic_fills",
                                                  "sports_disabled"};

// Returns keys in document order, which ordered_json keeps as inserted, so comparisons check order
// as well as names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// All derived files go in the state file's folder. In the cases shown, only the exact lowercase
// paper state name gives the paper names; a mixed-case name or a folder called paper gives the
// plain ones.
TEST(EngineFiles, NamesFollowTheStateFileBaseName) {
  const struct {
    std::string state;
    std::string config, marker, runtime, log;
  } cases[] = {
      {"/data/veltrix_paper_state.json", "/data/veltrix_paper_config.json",
       "/data/.veltrix_paper_pick_strategy", "/data/runtime_paper.json", "/data/paper-bot.log"},
      {"/data/veltrix_state.json", "/data/veltrix_config.json", "/data/.veltrix_pick_strategy",
       "/data/runtime.json", "/data/bot.log"},
      {"/data/Veltrix_Paper_state.json", "/data/veltrix_config.json",
       "/data/.veltrix_pick_strategy", "/data/runtime.json", "/data/bot.log"},
      {"/paper/veltrix_state.json", "/paper/veltrix_config.json", "/paper/.veltrix_pick_strategy",
       "/paper/runtime.json", "/paper/bot.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(persisted_config_path(c.state), c.config);
    EXPECT_EQ(pick_strategy_marker_path(c.state), c.marker);
    EXPECT_EQ(runtime_file_path(c.state), c.runtime);
    EXPECT_EQ(engine_log_path(c.state), c.log);
  }
  // A relative state path lives in the working directory.
  EXPECT_EQ(persisted_config_path("veltrix_paper_state.json"),
            fs::current_path() / "veltrix_paper_config.json");
}

TEST(PersistedConfig, FiftyFieldsInOrderIndentedBy2WithSortedSets) {
  // kPersistSetFields lists the three fields written as sorted arrays, in the order given here.
  EXPECT_EQ(std::vector<std::string>(kPersistConfigFields.begin(), kPersistConfigFields.end()),
            kExpectedFields);
  EXPECT_EQ(std::vector<std::string>(kPersistSetFields.begin(), kPersistSetFields.end()),
            (std::vector<std::string>{"sports_disabled", "agnostic_categories",
                                      "agnostic_exclude_categories"}));

  TempDir dir;
  Config cfg;
  cfg.state_json_path = (dir / "veltrix_state.json").string();
  cfg.sports_disabled = {"nhl", "mlb"};
  cfg.agnostic_hold_overrides = {{"nba", 30.0}};
  // The file's place comes from state_json_path: veltrix_config.json in the same folder, derived
  // as in the name test.
  ASSERT_TRUE(save_persisted_config(cfg));
  const std::string text = read_file(dir / "veltrix_config.json");
  EXPECT_EQ(keys_of(Json::parse(text)), kExpectedFields);
  // The file opens with the brace, then members indented by two spaces; the first two show the
  // default strategy and a tp_pct of 0.04.
  EXPECT_EQ(text.rfind("{\n  \"strategy\": \"simple_favorites\",\n  \"tp_pct\": 0.04,\n", 0), 0u)
      << text;
  // Sets are written sorted whatever order they were filled in: nhl, mlb comes out as mlb, nhl.
  EXPECT_NE(text.find("\"sports_disabled\": [\n    \"mlb\",\n    \"nhl\"\n  ]\n}"),
            std::string::npos);
  // An empty set still appears, as an empty array, so the key list stays complete.
  EXPECT_NE(text.find("\"agnostic_categories\": [],"), std::string::npos);
  // A map value keeps its decimal point: 30.0 rather than 30.
  EXPECT_NE(text.find("\"agnostic_hold_overrides\": {\n    \"nba\": 30.0\n  },"),
            std::string::npos);
  EXPECT_NE(text.find("\"max_positions\": 8,"), std::string::npos);
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(dir / "veltrix_config.json.tmp"));
}

// Every field gets a value other than its default; saving and applying gives
// them all back, each in its own field.
TEST(PersistedConfig, EveryFieldRoundTrips) {
  // Starts from a default Config's JSON so every saved field, and only those, is changed. Booleans
  // are flipped, integers raised by 7, floats by 1.25, strings suffixed, maps replaced by one
  // entry and sets by two unsorted names; all 50 must then be applied.
  Json changed = persisted_config_json(Config{});
  for (auto& [key, value] : changed.items()) {
    if (value.is_boolean())
      value = !value.get<bool>();
    else if (value.is_number_integer())
      value = value.get<int>() + 7;
    else if (value.is_number_float())
      value = value.get<double>() + 1.25;
    else if (value.is_string())
      value = value.get<std::string>() + "_x";
    else if (value.is_object())
      value = Json{{"cat_" + key, 0.5}};
    else if (value.is_array())
      value = Json::array({"z_" + key, "a_" + key});
  }
  TempDir dir;
  write_file(dir / "saved.json", changed.dump());
  Config applied;
  const PersistedLoad load = apply_persisted_config(dir / "saved.json", applied);
  EXPECT_EQ(load.applied, 50);

  // Sets come back sorted, so the expected arrays are sorted before comparing: z_ then a_ becomes
  // a_ then z_.
  for (auto& [key, value] : changed.items()) {
    if (value.is_array()) std::sort(value.begin(), value.end());
  }
  EXPECT_EQ(persisted_config_json(applied), changed);
  // Saving to an explicit path instead of the state-derived one must write the same document.
  ASSERT_TRUE(save_persisted_config(applied, dir / "again.json"));
  EXPECT_EQ(Json::parse(read_file(dir / "again.json")), changed);
}

TEST(PersistedConfig, LoadCountsAppliedValuesAndSkipsWhatAFieldCannotHold) {
  TempDir dir;
  // Most values here cannot be held by their field and are skipped without failing the load. These
  // include a string count, a boolean fraction, a numeric strategy and 0 for a boolean. A map or
  // set with one bad member is skipped whole. 7.0 is taken as 7 seconds, while 7.5 and 1e12 are
  // refused. Unknown keys such as api_port and starting_balance are ignored.
  write_file(dir / "veltrix_config.json", R"({
    "max_positions": "8", "tp_pct": true, "sl_pct": 5, "scan_interval_seconds": 7.0,
    "stale_scan_seconds": 7.5, "max_hold_seconds": 1e12, "sl_pct_overrides": {"nba": "x"},
    "agnostic_categories": ["nba", 3], "agnostic_exclude_categories": null,
    "sports_disabled": [], "strategy": 3, "agnostic_side": "underdog", "harvest_enabled": 0,
    "agnostic_hold_overrides": {"nfl": 12}, "api_port": 9, "starting_balance": 5
  })");
  Config cfg;
  // Non-empty starting sets show that both null and an empty array clear a set instead of leaving
  // it as it was.
  cfg.agnostic_exclude_categories = {"mma"};
  cfg.sports_disabled = {"nba"};
  LogCapture log;
  // The lines logged during the load are compared below with the ones the load returns in
  // log_lines.
  const PersistedLoad load = apply_persisted_config(dir / "veltrix_config.json", cfg);
  // sl_pct (no range check), scan_interval_seconds, the two emptied sets,
  // agnostic_side and agnostic_hold_overrides.
  EXPECT_EQ(load.applied, 6);
  EXPECT_EQ(cfg.sl_pct, 5.0);
  EXPECT_EQ(cfg.scan_interval_seconds, 7);
  EXPECT_TRUE(cfg.agnostic_exclude_categories.empty());
  EXPECT_TRUE(cfg.sports_disabled.empty());
  EXPECT_EQ(cfg.agnostic_side, "underdog");
  EXPECT_EQ(cfg.agnostic_hold_overrides, (CategoryMap{{"nfl", 12.0}}));
  const Config defaults;
  EXPECT_EQ(cfg.max_positions, defaults.max_positions);
  EXPECT_EQ(cfg.tp_pct, defaults.tp_pct);
  EXPECT_EQ(cfg.stale_scan_seconds, defaults.stale_scan_seconds);
  EXPECT_EQ(cfg.max_hold_seconds, defaults.max_hold_seconds);
  EXPECT_TRUE(cfg.sl_pct_overrides.empty());
  EXPECT_TRUE(cfg.agnostic_categories.empty());
  EXPECT_EQ(cfg.strategy, defaults.strategy);
  EXPECT_EQ(cfg.harvest_enabled, defaults.harvest_enabled);
  EXPECT_EQ(cfg.starting_balance, defaults.starting_balance);  // not a saved field
  // One summary line gives the count of applied values and the settings file's base name.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[START] restored 6 saved settings from veltrix_config.json"});
  EXPECT_EQ(load.log_lines, log.lines());
}

// Each case must return false and leave tp_pct at its initial value. A missing file logs nothing,
// and a valid object with only unknown keys logs a count of 0. Truncated text, a non-object, an
// overflowing number and deep nesting each log a read failure.
TEST(PersistedConfig, LoadWithoutUsableSettings) {
  TempDir dir;
  const struct {
    const char* content;  // nullptr: no file
    std::string line;     // empty: no log line
  } cases[] = {
      {nullptr, ""},
      {R"({"api_port": 1, "platform": "kalshi"})",
       "[START] restored 0 saved settings from veltrix_paper_config.json"},
      {"{\"tp_pct\": ", "persisted-config read failed: "},
      {"[1, 2]", "persisted-config read failed: the saved settings are not a JSON object"},
      {R"({"tp_pct": 1e400})", "persisted-config read failed: "},
      {"{\"tp_pct\": 0.07, \"x\": "
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
       "persisted-config read failed: "},
  };
  for (const auto& c : cases) {
    Config initial;
    initial.state_json_path = (dir / "veltrix_paper_state.json").string();
    const fs::path file = dir / "veltrix_paper_config.json";
    // Removes the previous case's file so the no-file case really has none.
    fs::remove(file);
    if (c.content) write_file(file, c.content);
    SharedConfig shared(initial);
    LogCapture log;
    EXPECT_FALSE(load_persisted_config(shared));
    EXPECT_EQ(shared.get()->tp_pct, initial.tp_pct);
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      // Only the start of the line is fixed; the read error's own wording may follow.
      EXPECT_EQ(log.lines()[0].rfind(c.line, 0), 0u) << log.lines()[0];
    }
  }
}

TEST(PersistedConfig, LoadPublishesAppliedSettingsFromThePaperFile) {
  TempDir dir;
  Config initial;
  initial.state_json_path = (dir / "veltrix_paper_state.json").string();
  write_file(dir / "veltrix_paper_config.json", R"({"tp_pct": 0.07, "sports_disabled": []})");
  // A paper state file reads only the paper settings file; this other file, with a different
  // tp_pct, must be ignored.
  write_file(dir / "veltrix_config.json", R"({"tp_pct": 0.5})");  // the live engine's
  initial.sports_disabled = {"nba"};
  SharedConfig shared(initial);
  // Returns true once settings are applied and publishes them to the shared config, as get() then
  // shows.
  EXPECT_TRUE(load_persisted_config(shared));
  EXPECT_EQ(shared.get()->tp_pct, 0.07);
  EXPECT_TRUE(shared.get()->sports_disabled.empty());
}

TEST(PersistedConfig, FailedSaveWarns) {
  TempDir dir;
  Config cfg;
  // The state file's folder does not exist, so the settings file cannot be created; save returns
  // false and logs one warning instead of throwing.
  cfg.state_json_path = (dir / "missing" / "veltrix_state.json").string();
  LogCapture log;
  EXPECT_FALSE(save_persisted_config(cfg));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("persisted-config write failed: could not create ", 0), 0u)
      << log.lines()[0];
}

// A file that cannot be read is kept aside, never overwritten, when the
// settings are saved; a readable one is simply replaced.
TEST(PersistedConfig, SaveMovesAnUnreadableFileAsideFirst) {
  TempDir dir;
  Config cfg;
  cfg.state_json_path = (dir / "veltrix_state.json").string();
  const fs::path file = dir / "veltrix_config.json";
  // Empty, truncated, non-object and 100-deep contents are each unreadable as saved settings.
  for (const std::string& content : {std::string(""), std::string("{\"tp_pct\": 0.0"),
                                     std::string("[1]"), std::string(100, '[')}) {
    // Empties the folder so exactly one aside copy can be counted for each case.
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    write_file(file, content);
    LogCapture log;
    ASSERT_TRUE(save_persisted_config(cfg));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("veltrix_config.json.unreadable-", 0) == 0)
        aside.push_back(entry.path());
    }
    // The aside copy keeps the unreadable bytes unchanged, and the save then writes a fresh object
    // in the original file's place.
    ASSERT_EQ(aside.size(), 1u) << content;
    EXPECT_EQ(read_file(aside[0]), content);
    EXPECT_TRUE(log.has("persisted-config: moved the unreadable saved-settings file aside to " +
                        aside[0].string()))
        << log.dump();
    EXPECT_TRUE(Json::parse(read_file(file)).is_object());
  }

  // A readable file is replaced, nothing moved.
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  // A readable object is overwritten in place; the folder ends with only the settings file, no
  // aside copy and no temporary file.
  write_file(file, R"({"tp_pct": 0.5})");
  ASSERT_TRUE(save_persisted_config(cfg));
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(PersistedConfig, ANonFiniteSettingIsNeverWritten) {
  TempDir dir;
  Config cfg;
  cfg.state_json_path = (dir / "veltrix_state.json").string();
  const fs::path file = dir / "veltrix_config.json";
  ASSERT_TRUE(save_persisted_config(cfg));
  const std::string before = read_file(file);
  // One NaN setting makes the whole save fail; the earlier file must stay byte for byte as it was.
  cfg.tp_pct = std::numeric_limits<double>::quiet_NaN();
  LogCapture log;
  EXPECT_FALSE(save_persisted_config(cfg));
  EXPECT_EQ(read_file(file), before);
  EXPECT_TRUE(log.has(
      "persisted-config write failed: tp_pct is not a finite number; the previous file is kept"))
      << log.dump();
}

}  // namespace
}  // namespace quorvane
