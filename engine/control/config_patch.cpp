/*
 * Turns a PATCH /config body into a settings change in two passes over one table of patchable
 * settings, built once from the settings table's patch list. type_config_patch looks up each table
 * name in the body, converts what it finds with typed_value, gathers every type problem and throws
 * them together; body members outside the table are never read. check_config_patch maps each typed
 * member back to its Field by index and runs the check its rule names, throwing at the first
 * failure, so either every member is checked or nothing is returned.
 */
#include "engine/control/config_patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/base/pyformat.h"
#include "engine/base/text.h"
#include "engine/control/vocabulary.h"
#include "engine/model/categories.h"
#include "engine/model/settings_table.h"

namespace quorvane::control {

namespace {

// A patchable setting as the two steps see it.
struct Field {
  const Setting* setting;
  std::string name;
  SettingKind kind;
  // Chooses the branch in checked_value and, for words, lists and maps, which vocabulary and
  // message apply.
  ChangeCheck rule;
  // Bounds read by the range and map checks and printed by range_text; other rules ignore them.
  double min = 0.0;
  double max = 0.0;
};

// The patchable settings in patch order.
const std::vector<Field>& fields() {
  // Built on the first call, once, as a function-local static; PatchMember::field is an index into
  // this vector, so the two passes agree only because both read this same table.
  static const std::vector<Field> table = [] {
    std::vector<Field> out;
    for (const Setting* s : settings_in(SettingList::kPatch)) {
      out.push_back(Field{s, std::string(s->name), setting_kind(*s), s->change.check, s->change.min,
                          s->change.max});
    }
    return out;
  }();
  return table;
}

// --- texts -------------------------------------------------------------------

// A bound or value as the messages print it: real fields always with a
// decimal point or exponent, whole fields without.
std::string number_text(const Field& field, double value) {
  // Integer fields print through py_number, every other kind through py_float.
  return field.kind == SettingKind::kInteger ? py_number(value) : py_float(value);
}

std::string range_text(const Field& field) {
  return "[" + number_text(field, field.min) + ", " + number_text(field, field.max) + "]";
}

// str() of a map value as sent: numbers the Python way, texts as they are.
std::string raw_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Integers keep their JSON text and floats go through py_float, so check_map's out-of-range
  // message shows the value as sent rather than the parsed double.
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
  // Built once on first use; check_list both tests words against it and prints it.
  static const std::vector<std::string> sorted = sorted_copy(sport_categories());
  return sorted;
}

const std::vector<std::string>& sorted_progress_categories() {
  // Only printed, in check_map's progress message; the membership test there uses the unsorted
  // list.
  static const std::vector<std::string> sorted = sorted_copy(progress_capable_categories());
  return sorted;
}

// --- the type layer --------------------------------------------------------------

std::optional<double> parse_whole_text(const std::string& text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  // std::from_chars rejects a leading '+', so one is dropped here; a '-' is left for from_chars to
  // read.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An overflowing value, an empty run of digits or any trailing text fails: " +42 " gives 42,
  // while "4.0" stops at the point and is refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<bool> parse_switch(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Only the integers 0 and 1 count; 2, or a float such as 1.0, gives no value and typed_value
  // then reports bool_parsing.
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    if (n == 0 || n == 1) return n == 1;
    return std::nullopt;
  }
  if (value.is_string()) {
    // Words are matched after trimming and lower-casing, so " Yes " is true; a string in neither
    // list gives no value.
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
  // Problems are placed at ["body", name]; set elements add their index.
  const Json loc = Json::array({"body", field.name});
  // JSON null passes every kind unchanged; the second pass decides what null means under each
  // rule.
  if (value.is_null()) return value;
  switch (field.kind) {
    case SettingKind::kNumber:
      // Integer and float JSON both become a double; a string is read with parse_number_text.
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
    case SettingKind::kInteger:
      // Whole values are carried as doubles too, so check_range compares every number the same
      // way.
      if (value.is_number_integer()) return Json(value.get<double>());
      if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float with no fractional part is accepted, 3.0 becoming 3, while 3.5, infinity or NaN
        // is int_from_float.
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
    case SettingKind::kBool:
      if (auto flag = parse_switch(value)) return Json(*flag);
      // A number or string that is no switch word is bool_parsing; arrays and objects are
      // bool_type.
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
    case SettingKind::kText:
      if (value.is_string()) return value;
      problems.push_back(type_problem(loc, "string_type", "Input should be a valid string", value));
      return std::nullopt;
    case SettingKind::kSet: {
      if (!value.is_array()) {
        problems.push_back(type_problem(loc, "list_type", "Input should be a valid list", value));
        return std::nullopt;
      }
      bool ok = true;
      // Every non-string element is reported at its own index before the member is dropped, so one
      // reply lists them all.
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
    case SettingKind::kCategoryMap:
      // Map values are not typed here; check_map reads numbers and numeric strings itself.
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
  // Refuses null, which the type layer lets through, and any other non-number.
  if (!value.is_number()) refuse(std::string(field.name) + ": not a number");
  const double number = value.get<double>();
  // Written as a negated conjunction so that NaN, failing both comparisons, is refused too; bounds
  // are inclusive, so with 0 and 1 the value 1 passes and 1.5 is refused.
  if (!(number >= field.min && number <= field.max)) {
    refuse(std::string(field.name) + "=" + number_text(field, number) + " out of range " +
           range_text(field));
  }
  return number;
}

std::string check_word(const Field& field, const Json& value) {
  // kStrategy reads the strategy choices; every other rule routed here reads the agnostic sides.
  const auto& allowed =
      field.rule == ChangeCheck::kStrategy ? strategy_choices() : agnostic_sides();
  if (value.is_string() && contains_word(allowed, value.get<std::string>())) {
    return value.get<std::string>();
  }
  // A non-string value is printed as None in the message.
  const std::string shown = value.is_string() ? py_repr(value.get<std::string>()) : "None";
  if (field.rule == ChangeCheck::kStrategy) {
    refuse("Unknown strategy: " + shown + ". Valid: " + py_list(allowed));
  }
  refuse("Invalid agnostic_side: " + shown + ". Valid: " + py_list(allowed));
}

KeySet check_list(const Field& field, const Json& value) {
  if (!value.is_array()) refuse(std::string(field.name) + " must be a list");
  KeySet words;
  for (const auto& member : value) {
    // Assumes each element is a string, as the type layer ensures for set fields; words are
    // trimmed and lower-cased.
    std::string word = to_lower(trim(member.get<std::string>()));
    // Empty words drop and duplicates merge in the KeySet, so [" Ab ", "ab", ""] gives the single
    // word "ab".
    if (!word.empty()) words.insert(std::move(word));
  }
  const std::vector<std::string>* allowed = nullptr;
  const char* what = nullptr;
  switch (field.rule) {
    case ChangeCheck::kLeagues:
      allowed = &sports_allowed();
      what = "Unknown sport keys: ";
      break;
    case ChangeCheck::kSportCategories:
      allowed = &sorted_categories();
      what = "Unknown sport categories: ";
      break;
    case ChangeCheck::kPushKinds:
      allowed = &push_event_kinds();
      what = "Unknown push event kinds: ";
      break;
    // kAnyWords keeps the normalised words with no vocabulary test.
    default:
      return words;
  }
  std::vector<std::string> bad;  // sorted: the set is
  for (const auto& word : words) {
    if (!contains_word(*allowed, word)) bad.push_back(word);
  }
  // Lists every unknown word, not only the first, next to the full vocabulary.
  if (!bad.empty()) refuse(what + py_list(bad) + ". Valid: " + py_list(*allowed));
  return words;
}

CategoryMap check_map(const Field& field, const Json& value) {
  const std::string name = field.name;
  if (!value.is_object()) refuse(name + " must be an object");
  const bool progress = field.rule == ChangeCheck::kProgressMap;
  // Membership is tested against the unsorted vocabulary; only the progress message prints the
  // sorted copy.
  const auto& allowed = progress ? progress_capable_categories() : sport_categories();
  CategoryMap result;
  for (const auto& [sent_key, member] : value.items()) {
    // Keys are trimmed and lower-cased before the test, and the normalised key is what the result
    // stores.
    const std::string key = to_lower(trim(sent_key));
    if (!contains_word(allowed, key)) {
      // Every case ends in refuse, which never returns, so none falls through.
      switch (field.rule) {
        case ChangeCheck::kProgressMap:
          refuse("Unknown progress-override sport: " + py_repr(key) +
                 ". Valid: " + py_list(sorted_progress_categories()));
        case ChangeCheck::kStopLossMap:
          refuse("Unknown stop-loss sport: " + py_repr(key));
        default:
          refuse(name + ": unknown sport " + py_repr(key));
      }
    }
    std::optional<double> number;
    // A value may be a JSON number or a string parse_number_text accepts; anything else is "not a
    // number", named by the key as sent.
    if (member.is_number()) {
      number = member.get<double>();
    } else if (member.is_string()) {
      number = parse_number_text(member.get<std::string>());
    }
    if (!number) refuse(name + "[" + sent_key + "]: not a number");
    // The same inclusive bounds as check_range, with the sent value shown through raw_value_text.
    if (!(*number >= field.min && *number <= field.max)) {
      refuse(name + "[" + sent_key + "]=" + raw_value_text(member) + " out of range " +
             range_text(field));
    }
    // Two sent keys that normalise alike write one entry, so the one iterated last wins.
    result[key] = *number;
  }
  return result;
}

// The value of one member after its field's check.
SettingValue checked_value(const Field& field, const Json& value) {
  switch (field.rule) {
    case ChangeCheck::kRange:
      return check_range(field, value);
    case ChangeCheck::kSwitch:
      // Requires a real boolean; a null passed through by the type layer is refused here.
      if (!value.is_boolean()) refuse(std::string(field.name) + " must be true or false");
      return value.get<bool>();
    case ChangeCheck::kStrategy:
    case ChangeCheck::kSide:
      return check_word(field, value);
    case ChangeCheck::kLeagues:
    case ChangeCheck::kSportCategories:
    case ChangeCheck::kPushKinds:
    case ChangeCheck::kAnyWords:
      return check_list(field, value);
    case ChangeCheck::kProgressMap:
    case ChangeCheck::kStopLossMap:
    case ChangeCheck::kCategoryMap:
      return check_map(field, value);
    // kFixed, and any rule value not listed, falls to the refusal below.
    case ChangeCheck::kFixed:
      break;
  }
  refuse(std::string(field.name) + " cannot be changed");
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
    // body.find needs an object; a name the body lacks skips that setting.
    auto it = body.find(table[i].name);
    if (it == body.end()) continue;
    // A failed conversion records its problem and drops the member, and the loop goes on so all
    // problems are reported at once.
    if (auto typed = typed_value(table[i], *it, problems)) patch.push_back({i, std::move(*typed)});
  }
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return patch;
}

SettingsChange check_config_patch(const TypedPatch& patch) {
  // Also reached when the body held only members outside the table.
  if (patch.empty()) refuse("No fields provided");
  SettingsChange checked;
  checked.reserve(patch.size());
  for (const auto& member : patch) {
    const Field& field = fields()[member.field];
    // The first refusal throws out of the loop, so no partial change is returned.
    checked.push_back(SettingUpdate{field.setting, checked_value(field, member.value)});
  }
  return checked;
}

std::vector<std::string> patch_names(const SettingsChange& change) {
  std::vector<std::string> names;
  for (const auto& update : change) names.emplace_back(update.setting->name);
  return names;
}

}  // namespace quorvane::control
