// PATCH /config in three steps, each over the 56 settings that may change at
// run time (the settings table's patch list, in the order they are tested,
// applied, logged and returned):
//   type_config_patch   the type layer: a member whose value does not fit its
//                       field's type is a 422 problem; unknown members drop;
//   check_config_patch  every field against its range or word list, before
//                       anything changes: the first failure is a 400 with the
//                       message the user sees;
//   apply_config_patch  writes the checked values into a Config and returns
//                       the change map {field: {old, new}}.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "engine/control/request.h"
#include "engine/model/config.h"

namespace quorvane::control {

// The 56 field names in table order.
const std::vector<std::string>& patch_field_names();

// A body member after the type layer: `field` indexes the table. Real and
// whole values are numbers (JSON null stays null: it counts as present).
struct PatchMember {
  std::size_t field;
  Json value;
};
using TypedPatch = std::vector<PatchMember>;

// A checked, normalised value: numbers (whole ones too), switches, texts,
// sets of normalised keys, maps of normalised key to number.
using PatchValue = std::variant<double, bool, std::string, KeySet, CategoryMap>;
struct CheckedMember {
  std::size_t field;
  PatchValue value;
};
using CheckedPatch = std::vector<CheckedMember>;

// Throws ValidationError (422). `body` must be a JSON object.
TypedPatch type_config_patch(const Json& body);

// Throws HttpError(400) with the first failing field's message; an empty
// patch is "No fields provided".
CheckedPatch check_config_patch(const TypedPatch& patch);

// Applies in table order; returns {field: {"old", "new"}} (sets as sorted lists).
Json apply_config_patch(Config& config, const CheckedPatch& patch);

// The names of the fields in `patch`, in table order.
std::vector<std::string> patch_names(const CheckedPatch& patch);

// True when the patch holds harvest_enabled = false.
bool patch_turns_harvest_off(const CheckedPatch& patch);

}  // namespace quorvane::control
