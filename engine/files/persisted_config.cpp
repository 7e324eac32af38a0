/*
 * Reads and writes the saved-settings file through the settings table, where each saved Setting
 * names a Config member. Writing goes through add_settings. Reading looks up each file key and
 * decodes its value by the member's C++ type. Saving dumps and checks the text before touching the
 * file, moves an unreadable old file aside, then writes atomically. Loading edits a copy of the
 * shared config under its lock and publishes the copy only when something applied.
 */
#include "engine/files/persisted_config.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "engine/base/atomic_file.h"
#include "engine/base/clock.h"
#include "engine/base/log.h"
#include "engine/files/engine_files.h"
#include "engine/files/json_file.h"
#include "engine/model/json.h"
#include "engine/model/settings_json.h"
#include "engine/model/settings_table.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

// --- reading one field ------------------------------------------------------------

// Each decode stores the value when the field can hold it, else returns false.
bool decode(const ReadJson& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool decode(const ReadJson& v, int& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // A value read as unsigned is never negative, so only the upper bound is checked. For example,
    // 3000000000 is refused and the field keeps its old value.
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
    // Example: 60.0 is stored as 60, while 60.5 and 3e9 are refused.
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
  // Decoding into a local map means a non-number member leaves the field as it was rather than
  // half filled.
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
  // As with the map, a non-text element leaves the field unchanged.
  KeySet set;
  for (const ReadJson& item : v) {
    if (!item.is_string()) return false;
    set.insert(item.get<std::string>());
  }
  out = std::move(set);
  return true;
}

// Stores `value` in the saved setting when its field can hold it.
bool apply_saved_value(const Setting& setting, Config& config, const ReadJson& value) {
  // The member pointer's type picks the decode overload, so the JSON a field accepts follows from
  // its C++ type.
  return std::visit([&](auto member) { return decode(value, config.*member); }, setting.member);
}

const Setting* saved_setting(std::string_view name) {
  const Setting* setting = find_setting(name);
  // Only settings with a place in the saved list are accepted, so a key naming any other setting
  // is ignored like an unknown one.
  return setting && place_in(*setting, SettingList::kSaved) > 0 ? setting : nullptr;
}

// Names of the saved settings, in file order; with `sets_only` only the sets,
// in the order Config declares them.
template <std::size_t N>
std::array<std::string_view, N> saved_names(bool sets_only) {
  std::vector<std::string_view> names;
  if (sets_only) {
    for (const Setting& s : settings_table()) {
      if (place_in(s, SettingList::kSaved) > 0 && setting_kind(s) == SettingKind::kSet) {
        names.push_back(s.name);
      }
    }
  } else {
    for (const Setting* s : settings_in(SettingList::kSaved)) names.push_back(s->name);
  }
  // These arrays are built during static initialization, where an escaping exception ends the
  // program. A table that no longer yields 50 and 3 names therefore stops the program at start.
  if (names.size() != N) throw std::logic_error("the saved-settings table changed its size");
  std::array<std::string_view, N> out{};
  std::copy(names.begin(), names.end(), out.begin());
  return out;
}

}  // namespace

const std::array<std::string_view, 50> kPersistConfigFields = saved_names<50>(false);
const std::array<std::string_view, 3> kPersistSetFields = saved_names<3>(true);

Json persisted_config_json(const Config& config) {
  Json out = Json::object();
  add_settings(out, SettingList::kSaved, config);
  return out;
}

namespace {

// An existing file that cannot be read goes aside before the write replaces it.
void move_aside_when_unreadable(const fs::path& path) {
  std::error_code ec;
  // An error while checking existence counts as absent, so nothing is moved.
  if (!fs::exists(path, ec)) return;
  try {
    const nlohmann::json data = read_json_file(path);
    // Only a readable object leaves the file in place; a read failure or any other top-level value
    // falls through to the move.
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
    // The text is produced, and a non-finite value refused, before the old file is touched, so a
    // failed dump leaves that file unmoved and intact.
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
  // When the existence check itself fails, the load goes on as found, and the read then reports
  // the failure.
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
    const Setting* setting = saved_setting(key);
    // A value its field cannot hold is skipped with no log line and is not counted.
    if (setting && apply_saved_value(*setting, config, value)) ++result.applied;
  }
  warn("[START] restored " + std::to_string(result.applied) + " saved settings from " +
       path.filename().string());
  return result;
}

bool load_persisted_config(SharedConfig& config) {
  std::lock_guard writer(config.lock());
  // The copy is edited so that readers of the shared config never see a half-applied load; replace
  // publishes it only when at least one setting applied.
  Config next = *config.get();
  const PersistedLoad load =
      apply_persisted_config(persisted_config_path(next.state_json_path), next);
  if (load.applied > 0) config.replace(std::move(next));
  return load.applied > 0;
}

}  // namespace quorvane
