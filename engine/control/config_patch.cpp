#include "engine/control/config_patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/categories.h"
#include "engine/control/vocabulary.h"

namespace quorvane::control {

namespace {

enum class Kind { kReal, kWhole, kSwitch, kText, kList, kMap };

// The check a field gets after the type layer.
enum class Rule {
  kRange,        // real or whole within [min, max]
  kSwitch,       // none (null refused)
  kStrategy,     // one of the strategies
  kSide,         // favorite or underdog
  kSports,       // list of league keys
  kCategories,   // list of sport categories
  kPushKinds,    // list of push event kinds
  kAnyWords,     // list, members not compared
  kProgressMap,  // progress categories -> [min, max]
  kStopLossMap,  // sport categories -> [min, max]
  kCategoryMap,  // sport categories -> [min, max], "{field}: unknown sport ..."
};

using Member = std::variant<double Config::*, int Config::*, bool Config::*, std::string Config::*,
                            KeySet Config::*, CategoryMap Config::*>;

struct Field {
  const char* name;
  Kind kind;
  Rule rule;
  Member member;
  double min = 0.0;
  double max = 0.0;
};

#define REAL(name, lo, hi) \
  Field { #name, Kind::kReal, Rule::kRange, &Config::name, lo, hi }
#define WHOLE(name, lo, hi) \
  Field { #name, Kind::kWhole, Rule::kRange, &Config::name, lo, hi }
#define SWITCH(name) \
  Field { #name, Kind::kSwitch, Rule::kSwitch, &Config::name }
#define TEXT(name, rule) \
  Field { #name, Kind::kText, rule, &Config::name }
#define LIST(name, rule) \
  Field { #name, Kind::kList, rule, &Config::name }
#define MAP(name, rule, lo, hi) \
  Field { #name, Kind::kMap, rule, &Config::name, lo, hi }

const std::vector<Field>& fields() {
  static const std::vector<Field> table = {
      REAL(min_edge_after_fees, 0.0, 0.2),
      WHOLE(max_positions, 1, 100),
      REAL(tp_pct, 0.005, 0.5),
      REAL(sl_pct, 0.005, 0.99),
      REAL(position_pct_min, 0.01, 1.0),
      REAL(position_pct_max, 0.01, 1.0),
      WHOLE(max_entries_per_market, 1, 20),
      REAL(min_entry_price, 0.01, 0.99),
      REAL(max_entry_price, 0.01, 0.99),
      REAL(max_fair_price, 0.5, 0.99),
      SWITCH(skip_tie_markets),
      SWITCH(paper_realistic_fills),
      REAL(max_deployed, 0.0, 10000.0),
      REAL(effective_roundtrip_cost, 0.0, 0.1),
      WHOLE(scan_interval_seconds, 1, 3600),
      REAL(sports_min_edge, 0.0, 0.2),
      WHOLE(stale_scan_seconds, 60, 7200),
      WHOLE(max_hold_seconds, 300, 86400),
      WHOLE(sl_blacklist_seconds, 60, 86400),
      REAL(kalshi_min_volume_24h, 0.0, 1000000.0),
      REAL(kalshi_min_open_interest, 0.0, 1000000.0),
      REAL(max_spread_pct, 0.01, 0.5),
      TEXT(strategy, Rule::kStrategy),
      REAL(simple_min_entry_price, 0.01, 0.99),
      REAL(simple_max_entry_price, 0.01, 0.99),
      REAL(simple_min_time_elapsed, 0.0, 1.0),
      REAL(simple_target_profit, 0.1, 100.0),
      REAL(underdog_min_entry_price, 0.01, 0.99),
      REAL(underdog_max_entry_price, 0.01, 0.99),
      REAL(underdog_min_time_elapsed, 0.0, 1.0),
      REAL(agnostic_min_entry_price, 0.01, 0.99),
      REAL(agnostic_max_entry_price, 0.01, 0.99),
      REAL(agnostic_max_hours_to_close, 0.0, 168.0),
      REAL(agnostic_min_up_move, 0.0, 0.5),
      LIST(agnostic_categories, Rule::kCategories),
      TEXT(agnostic_side, Rule::kSide),
      SWITCH(agnostic_live_only),
      REAL(agnostic_min_event_progress, 0.0, 0.95),
      MAP(agnostic_progress_overrides, Rule::kProgressMap, 0.0, 0.95),
      MAP(sl_pct_overrides, Rule::kStopLossMap, 0.01, 0.99),
      REAL(agnostic_hold_floor, 0.0, 0.99),
      REAL(agnostic_hold_minutes, 0.0, 120.0),
      MAP(agnostic_min_entry_overrides, Rule::kCategoryMap, 0.01, 0.99),
      MAP(agnostic_max_entry_overrides, Rule::kCategoryMap, 0.01, 0.99),
      MAP(agnostic_hold_overrides, Rule::kCategoryMap, 0.0, 120.0),
      LIST(agnostic_exclude_categories, Rule::kAnyWords),
      SWITCH(liquidity_gate_enabled),
      REAL(liquidity_min_depth_ratio, 0.1, 10.0),
      REAL(starting_balance, 1.0, 1000000.0),
      REAL(harvest_target, 1.0, 1000000.0),
      REAL(harvest_threshold, 1.0, 1000000.0),
      SWITCH(harvest_enabled),
      REAL(harvest_interval, 0.0, 1000000.0),
      LIST(sports_disabled, Rule::kSports),
      SWITCH(pushover_enabled),
      LIST(pushover_events, Rule::kPushKinds),
  };
  return table;
}

#undef REAL
#undef WHOLE
#undef SWITCH
#undef TEXT
#undef LIST
#undef MAP

// --- texts -------------------------------------------------------------------

// A bound or value as the messages print it: real fields always with a
// decimal point or exponent, whole fields without.
std::string number_text(const Field& field, double value) {
  return field.kind == Kind::kWhole ? py_number(value) : py_float(value);
}

std::string range_text(const Field& field) {
  return "[" + number_text(field, field.min) + ", " + number_text(field, field.max) + "]";
}

// str() of a map value as sent: numbers the Python way, texts as they are.
std::string raw_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return py_float(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return dump_json(value);
}

std::vector<std::string> sorted_copy(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

const std::vector<std::string>& sorted_categories() {
  static const std::vector<std::string> sorted = sorted_copy(sport_categories());
  return sorted;
}

const std::vector<std::string>& sorted_progress_categories() {
  static const std::vector<std::string> sorted = sorted_copy(progress_capable_categories());
  return sorted;
}

// --- the type layer --------------------------------------------------------------

std::optional<double> parse_whole_text(const std::string& text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<bool> parse_switch(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    if (n == 0 || n == 1) return n == 1;
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string word = to_lower(trim(value.get<std::string>()));
    for (const char* yes : {"1", "on", "t", "true", "y", "yes"}) {
      if (word == yes) return true;
    }
    for (const char* no : {"0", "off", "f", "false", "n", "no"}) {
      if (word == no) return false;
    }
  }
  return std::nullopt;
}

ValidationProblem type_problem(Json loc, const char* type, const char* msg, const Json& input) {
  return ValidationProblem{type, std::move(loc), msg, input, std::nullopt};
}

// The member converted to its field's type, or a problem.
std::optional<Json> typed_value(const Field& field, const Json& value,
                                std::vector<ValidationProblem>& problems) {
  const Json loc = Json::array({"body", field.name});
  if (value.is_null()) return value;
  switch (field.kind) {
    case Kind::kReal:
      if (value.is_number()) return Json(value.get<double>());
      if (value.is_string()) {
        if (auto number = parse_number_text(value.get<std::string>())) return Json(*number);
        problems.push_back(type_problem(loc, "float_parsing",
                                        "Input should be a valid number, unable to parse string "
                                        "as a number",
                                        value));
        return std::nullopt;
      }
      problems.push_back(type_problem(loc, "float_type", "Input should be a valid number", value));
      return std::nullopt;
    case Kind::kWhole:
      if (value.is_number_integer()) return Json(value.get<double>());
      if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::trunc(number)) return Json(number);
        problems.push_back(type_problem(loc, "int_from_float",
                                        "Input should be a valid integer, got a number with a "
                                        "fractional part",
                                        value));
        return std::nullopt;
      }
      if (value.is_string()) {
        if (auto number = parse_whole_text(value.get<std::string>())) return Json(*number);
        problems.push_back(type_problem(loc, "int_parsing",
                                        "Input should be a valid integer, unable to parse string "
                                        "as an integer",
                                        value));
        return std::nullopt;
      }
      problems.push_back(type_problem(loc, "int_type", "Input should be a valid integer", value));
      return std::nullopt;
    case Kind::kSwitch:
      if (auto flag = parse_switch(value)) return Json(*flag);
      if (value.is_number() || value.is_string()) {
        problems.push_back(type_problem(loc, "bool_parsing",
                                        "Input should be a valid boolean, unable to interpret "
                                        "input",
                                        value));
      } else {
        problems.push_back(
            type_problem(loc, "bool_type", "Input should be a valid boolean", value));
      }
      return std::nullopt;
    case Kind::kText:
      if (value.is_string()) return value;
      problems.push_back(type_problem(loc, "string_type", "Input should be a valid string", value));
      return std::nullopt;
    case Kind::kList: {
      if (!value.is_array()) {
        problems.push_back(type_problem(loc, "list_type", "Input should be a valid list", value));
        return std::nullopt;
      }
      bool ok = true;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) {
          problems.push_back(type_problem(Json::array({"body", field.name, i}), "string_type",
                                          "Input should be a valid string", value[i]));
          ok = false;
        }
      }
      if (!ok) return std::nullopt;
      return value;
    }
    case Kind::kMap:
      if (value.is_object()) return value;
      problems.push_back(
          type_problem(loc, "dict_type", "Input should be a valid dictionary", value));
      return std::nullopt;
  }
  return std::nullopt;
}

// --- the checks ------------------------------------------------------------------

[[noreturn]] void refuse(const std::string& message) { throw HttpError(400, message); }

double check_range(const Field& field, const Json& value) {
  if (!value.is_number()) refuse(std::string(field.name) + ": not a number");
  const double number = value.get<double>();
  if (!(number >= field.min && number <= field.max)) {
    refuse(std::string(field.name) + "=" + number_text(field, number) + " out of range " +
           range_text(field));
  }
  return number;
}

std::string check_word(const Field& field, const Json& value) {
  const auto& allowed = field.rule == Rule::kStrategy ? strategy_choices() : agnostic_sides();
  if (value.is_string() && contains_word(allowed, value.get<std::string>())) {
    return value.get<std::string>();
  }
  const std::string shown = value.is_string() ? py_repr(value.get<std::string>()) : "None";
  if (field.rule == Rule::kStrategy) {
    refuse("Unknown strategy: " + shown + ". Valid: " + py_list(allowed));
  }
  refuse("Invalid agnostic_side: " + shown + ". Valid: " + py_list(allowed));
}

KeySet check_list(const Field& field, const Json& value) {
  if (!value.is_array()) refuse(std::string(field.name) + " must be a list");
  KeySet words;
  for (const auto& member : value) {
    std::string word = to_lower(trim(member.get<std::string>()));
    if (!word.empty()) words.insert(std::move(word));
  }
  const std::vector<std::string>* allowed = nullptr;
  const char* what = nullptr;
  switch (field.rule) {
    case Rule::kSports:
      allowed = &sports_allowed();
      what = "Unknown sport keys: ";
      break;
    case Rule::kCategories:
      allowed = &sorted_categories();
      what = "Unknown sport categories: ";
      break;
    case Rule::kPushKinds:
      allowed = &push_event_kinds();
      what = "Unknown push event kinds: ";
      break;
    default:
      return words;
  }
  std::vector<std::string> bad;  // sorted: the set is
  for (const auto& word : words) {
    if (!contains_word(*allowed, word)) bad.push_back(word);
  }
  if (!bad.empty()) refuse(what + py_list(bad) + ". Valid: " + py_list(*allowed));
  return words;
}

CategoryMap check_map(const Field& field, const Json& value) {
  const std::string name = field.name;
  if (!value.is_object()) refuse(name + " must be an object");
  const bool progress = field.rule == Rule::kProgressMap;
  const auto& allowed = progress ? progress_capable_categories() : sport_categories();
  CategoryMap result;
  for (const auto& [sent_key, member] : value.items()) {
    const std::string key = to_lower(trim(sent_key));
    if (!contains_word(allowed, key)) {
      switch (field.rule) {
        case Rule::kProgressMap:
          refuse("Unknown progress-override sport: " + py_repr(key) +
                 ". Valid: " + py_list(sorted_progress_categories()));
        case Rule::kStopLossMap:
          refuse("Unknown stop-loss sport: " + py_repr(key));
        default:
          refuse(name + ": unknown sport " + py_repr(key));
      }
    }
    std::optional<double> number;
    if (member.is_number()) {
      number = member.get<double>();
    } else if (member.is_string()) {
      number = parse_number_text(member.get<std::string>());
    }
    if (!number) refuse(name + "[" + sent_key + "]: not a number");
    if (!(*number >= field.min && *number <= field.max)) {
      refuse(name + "[" + sent_key + "]=" + raw_value_text(member) + " out of range " +
             range_text(field));
    }
    result[key] = *number;
  }
  return result;
}

// The value of one member after its field's check.
PatchValue checked_value(const Field& field, const Json& value) {
  switch (field.rule) {
    case Rule::kRange:
      return check_range(field, value);
    case Rule::kSwitch:
      if (!value.is_boolean()) refuse(std::string(field.name) + " must be true or false");
      return value.get<bool>();
    case Rule::kStrategy:
    case Rule::kSide:
      return check_word(field, value);
    case Rule::kSports:
    case Rule::kCategories:
    case Rule::kPushKinds:
    case Rule::kAnyWords:
      return check_list(field, value);
    case Rule::kProgressMap:
    case Rule::kStopLossMap:
    case Rule::kCategoryMap:
      return check_map(field, value);
  }
  refuse(std::string(field.name) + " cannot be changed");
}

// --- applying ----------------------------------------------------------------------

Json change(Json old_value, Json new_value) {
  Json entry = Json::object();
  entry["old"] = std::move(old_value);
  entry["new"] = std::move(new_value);
  return entry;
}

}  // namespace

const std::vector<std::string>& patch_field_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& field : fields()) out.emplace_back(field.name);
    return out;
  }();
  return names;
}

TypedPatch type_config_patch(const Json& body) {
  TypedPatch patch;
  std::vector<ValidationProblem> problems;
  const auto& table = fields();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto it = body.find(table[i].name);
    if (it == body.end()) continue;
    if (auto typed = typed_value(table[i], *it, problems)) patch.push_back({i, std::move(*typed)});
  }
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return patch;
}

CheckedPatch check_config_patch(const TypedPatch& patch) {
  if (patch.empty()) refuse("No fields provided");
  CheckedPatch checked;
  checked.reserve(patch.size());
  for (const auto& member : patch) {
    checked.push_back(
        CheckedMember{member.field, checked_value(fields()[member.field], member.value)});
  }
  return checked;
}

Json apply_config_patch(Config& config, const CheckedPatch& patch) {
  Json changes = Json::object();
  for (const auto& member : patch) {
    const Field& field = fields()[member.field];
    const PatchValue& value = member.value;
    Json entry = std::visit(
        [&](auto pointer) -> Json {
          using Target = std::remove_reference_t<decltype(config.*pointer)>;
          Target& target = config.*pointer;
          if constexpr (std::is_same_v<Target, double>) {
            const double before = target;
            target = std::get<double>(value);
            return change(before, target);
          } else if constexpr (std::is_same_v<Target, int>) {
            const int before = target;
            target = static_cast<int>(std::get<double>(value));
            return change(before, target);
          } else if constexpr (std::is_same_v<Target, bool>) {
            const bool before = target;
            target = std::get<bool>(value);
            return change(before, target);
          } else if constexpr (std::is_same_v<Target, std::string>) {
            std::string before = target;
            target = std::get<std::string>(value);
            return change(before, target);
          } else if constexpr (std::is_same_v<Target, KeySet>) {
            Json before = target;
            target = std::get<KeySet>(value);
            return change(std::move(before), Json(target));
          } else {
            Json before = target;
            target = std::get<CategoryMap>(value);
            return change(std::move(before), Json(target));
          }
        },
        field.member);
    changes[field.name] = std::move(entry);
  }
  return changes;
}

std::vector<std::string> patch_names(const CheckedPatch& patch) {
  std::vector<std::string> names;
  for (const auto& member : patch) names.emplace_back(fields()[member.field].name);
  return names;
}

bool patch_turns_harvest_off(const CheckedPatch& patch) {
  for (const auto& member : patch) {
    if (std::string_view(fields()[member.field].name) == "harvest_enabled") {
      return !std::get<bool>(member.value);
    }
  }
  return false;
}

}  // namespace quorvane::control
