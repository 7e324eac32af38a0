#include "engine/files/persisted_config.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "engine/base/atomic_file.h"
#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/files/engine_files.h"
#include "engine/files/json_file.h"

namespace fs = std::filesystem;

namespace quorvane {

using Json = nlohmann::ordered_json;  // what is written, in field order
using ReadJson = nlohmann::json;      // what is read

namespace {

// --- one field's JSON form ------------------------------------------------------

Json encode(double v) { return v; }
Json encode(int v) { return v; }
Json encode(bool v) { return v; }
Json encode(const std::string& v) { return v; }
Json encode(const CategoryMap& v) { return Json(v); }
Json encode(const KeySet& v) { return Json(v); }  // std::set: already sorted

// Each decode stores the value when the field can hold it, else returns false.
bool decode(const ReadJson& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool decode(const ReadJson& v, int& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT_MAX)) return false;
    out = static_cast<int>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < INT_MIN || n > INT_MAX) return false;
    out = static_cast<int>(n);
    return true;
  }
  if (v.is_number_float()) {  // a whole float such as 60.0 fits
    const double d = v.get<double>();
    if (d != std::trunc(d) || d < INT_MIN || d > INT_MAX) return false;
    out = static_cast<int>(d);
    return true;
  }
  return false;
}

bool decode(const ReadJson& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decode(const ReadJson& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool decode(const ReadJson& v, CategoryMap& out) {
  if (!v.is_object()) return false;
  CategoryMap map;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_number()) return false;
    map[key] = value.get<double>();
  }
  out = std::move(map);
  return true;
}

// A missing or empty value (null, "", [], {}) is the empty set.
bool decode(const ReadJson& v, KeySet& out) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
      ((v.is_array() || v.is_object()) && v.empty())) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  KeySet set;
  for (const ReadJson& item : v) {
    if (!item.is_string()) return false;
    set.insert(item.get<std::string>());
  }
  out = std::move(set);
  return true;
}

struct FieldCodec {
  std::string_view name;
  Json (*get)(const Config&);
  bool (*set)(Config&, const ReadJson&);
};

template <auto Member>
constexpr FieldCodec field(std::string_view name) {
  return {name, [](const Config& c) { return encode(c.*Member); },
          [](Config& c, const ReadJson& v) { return decode(v, c.*Member); }};
}

const std::array<FieldCodec, 50> kCodecs = {{
    field<&Config::strategy>("strategy"),
    field<&Config::tp_pct>("tp_pct"),
    field<&Config::sl_pct>("sl_pct"),
    field<&Config::sl_pct_overrides>("sl_pct_overrides"),
    field<&Config::position_pct_min>("position_pct_min"),
    field<&Config::position_pct_max>("position_pct_max"),
    field<&Config::max_positions>("max_positions"),
    field<&Config::max_entries_per_market>("max_entries_per_market"),
    field<&Config::max_deployed>("max_deployed"),
    field<&Config::min_entry_price>("min_entry_price"),
    field<&Config::max_entry_price>("max_entry_price"),
    field<&Config::max_fair_price>("max_fair_price"),
    field<&Config::simple_min_entry_price>("simple_min_entry_price"),
    field<&Config::simple_max_entry_price>("simple_max_entry_price"),
    field<&Config::simple_min_time_elapsed>("simple_min_time_elapsed"),
    field<&Config::simple_target_profit>("simple_target_profit"),
    field<&Config::underdog_min_entry_price>("underdog_min_entry_price"),
    field<&Config::underdog_max_entry_price>("underdog_max_entry_price"),
    field<&Config::underdog_min_time_elapsed>("underdog_min_time_elapsed"),
    field<&Config::agnostic_min_entry_price>("agnostic_min_entry_price"),
    field<&Config::agnostic_max_entry_price>("agnostic_max_entry_price"),
    field<&Config::agnostic_max_hours_to_close>("agnostic_max_hours_to_close"),
    field<&Config::agnostic_min_up_move>("agnostic_min_up_move"),
    field<&Config::agnostic_side>("agnostic_side"),
    field<&Config::agnostic_live_only>("agnostic_live_only"),
    field<&Config::agnostic_min_event_progress>("agnostic_min_event_progress"),
    field<&Config::agnostic_progress_overrides>("agnostic_progress_overrides"),
    field<&Config::agnostic_hold_floor>("agnostic_hold_floor"),
    field<&Config::agnostic_hold_minutes>("agnostic_hold_minutes"),
    field<&Config::agnostic_categories>("agnostic_categories"),
    field<&Config::agnostic_min_entry_overrides>("agnostic_min_entry_overrides"),
    field<&Config::agnostic_max_entry_overrides>("agnostic_max_entry_overrides"),
    field<&Config::agnostic_hold_overrides>("agnostic_hold_overrides"),
    field<&Config::agnostic_exclude_categories>("agnostic_exclude_categories"),
    field<&Config::skip_tie_markets>("skip_tie_markets"),
    field<&Config::effective_roundtrip_cost>("effective_roundtrip_cost"),
    field<&Config::sports_min_edge>("sports_min_edge"),
    field<&Config::scan_interval_seconds>("scan_interval_seconds"),
    field<&Config::stale_scan_seconds>("stale_scan_seconds"),
    field<&Config::max_hold_seconds>("max_hold_seconds"),
    field<&Config::sl_blacklist_seconds>("sl_blacklist_seconds"),
    field<&Config::kalshi_min_volume_24h>("kalshi_min_volume_24h"),
    field<&Config::kalshi_min_open_interest>("kalshi_min_open_interest"),
    field<&Config::max_spread_pct>("max_spread_pct"),
    field<&Config::liquidity_gate_enabled>("liquidity_gate_enabled"),
    field<&Config::liquidity_min_depth_ratio>("liquidity_min_depth_ratio"),
    field<&Config::harvest_enabled>("harvest_enabled"),
    field<&Config::harvest_interval>("harvest_interval"),
    field<&Config::paper_realistic_fills>("paper_realistic_fills"),
    field<&Config::sports_disabled>("sports_disabled"),
}};

const FieldCodec* codec_for(std::string_view name) {
  for (const FieldCodec& codec : kCodecs) {
    if (codec.name == name) return &codec;
  }
  return nullptr;
}

}  // namespace

const std::array<std::string_view, 50> kPersistConfigFields = [] {
  std::array<std::string_view, 50> names{};
  for (std::size_t i = 0; i < kCodecs.size(); ++i) names[i] = kCodecs[i].name;
  return names;
}();

const std::array<std::string_view, 3> kPersistSetFields = {"sports_disabled", "agnostic_categories",
                                                           "agnostic_exclude_categories"};

Json persisted_config_json(const Config& config) {
  Json out = Json::object();
  for (const FieldCodec& codec : kCodecs) out[std::string(codec.name)] = codec.get(config);
  return out;
}

namespace {

// An existing file that cannot be read goes aside before the write replaces it.
void move_aside_when_unreadable(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  try {
    const nlohmann::json data = read_json_file(path);
    if (data.is_object()) return;
  } catch (const UnreadableJsonFile&) {
  }
  const fs::path aside = move_unreadable_aside(path, static_cast<long long>(now_seconds()));
  log_main().warn("persisted-config: moved the unreadable saved-settings file aside to {}",
                  aside.string());
}

}  // namespace

bool save_persisted_config(const Config& config, const fs::path& path) {
  try {
    const std::string text = dump_finite_json(persisted_config_json(config), 2);
    move_aside_when_unreadable(path);
    write_file_atomic(path, text);
    return true;
  } catch (const NonFiniteJsonValue& e) {
    log_main().error("persisted-config write failed: {}; the previous file is kept", e.what());
    return false;
  } catch (const std::exception& e) {
    log_main().warn("persisted-config write failed: {}", e.what());
    return false;
  }
}

bool save_persisted_config(const Config& config) {
  return save_persisted_config(config, persisted_config_path(config.state_json_path));
}

PersistedLoad apply_persisted_config(const fs::path& path, Config& config) {
  PersistedLoad result;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return result;
  result.found = true;
  auto warn = [&](std::string line) {
    log_main().warn("{}", line);
    result.log_lines.push_back(std::move(line));
  };

  nlohmann::json data;
  try {
    data = read_json_file(path);
    if (!data.is_object()) throw std::runtime_error("the saved settings are not a JSON object");
  } catch (const std::exception& e) {
    warn(std::string("persisted-config read failed: ") + e.what());
    return result;
  }

  for (const auto& [key, value] : data.items()) {
    const FieldCodec* codec = codec_for(key);
    if (codec && codec->set(config, value)) ++result.applied;
  }
  warn("[START] restored " + std::to_string(result.applied) + " saved settings from " +
       path.filename().string());
  return result;
}

bool load_persisted_config(SharedConfig& config) {
  std::lock_guard writer(config.lock());
  Config next = *config.get();
  const PersistedLoad load =
      apply_persisted_config(persisted_config_path(next.state_json_path), next);
  if (load.applied > 0) config.replace(std::move(next));
  return load.applied > 0;
}

}  // namespace quorvane
